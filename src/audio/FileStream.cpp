/*
 * Serves a media file as a channel and holds the C entry points for opening one, asking its
 * announced length and fetching its picture. Callers count in bytes and the media file in frames,
 * so the methods convert between them with the channel's frame size. Opening registers the channel
 * under a handle, through which later calls find it. Once released, the channel stays valid but
 * acts as an empty, ended stream.
 */
#include "FileStream.h"

#include "Plugins.h"

namespace quillon::audio {

// The base class is initialised before file_, so the format is read while `file` still owns the
// media.
FileStream::FileStream(std::unique_ptr<MediaFile> file, DWORD flags, std::string path,
                       MediaFile::Options options)
    : Channel(file->format(), flags),
      file_(std::move(file)),
      path_(std::move(path)),
      options_(options) {}

// Uses only the constant path and options, so it works even after release().
std::unique_ptr<MediaFile> FileStream::reopen(int& error) const {
    if (path_.empty()) {
        error = BASS_ERROR_NOTAVAIL;
        return nullptr;
    }
    return MediaFile::open(path_, options_, error);
}

int64_t FileStream::read(void* buffer, int64_t bytes) {
    if (!file_) {
        return 0;
    }
    const int frame = format().bytesPerFrame();
    // Rounds down to whole frames: with 4-byte frames, a request for 10 bytes reads at most 2
    // frames and returns at most 8.
    return file_->read(buffer, bytes / frame) * frame;
}

QWORD FileStream::length() const {
    return file_ ? static_cast<QWORD>(file_->lengthFrames()) * format().bytesPerFrame() : 0;
}

QWORD FileStream::position() const {
    return file_ ? static_cast<QWORD>(file_->positionFrames()) * format().bytesPerFrame() : 0;
}

bool FileStream::seek(QWORD bytePos) {
    return file_ && file_->seek(static_cast<int64_t>(bytePos / format().bytesPerFrame()));
}

QWORD FileStream::announcedLength() const {
    return file_ ? static_cast<QWORD>(file_->announcedFrames()) * format().bytesPerFrame() : 0;
}

bool FileStream::ended() const {
    return !file_ || file_->ended();
}

int FileStream::sourceBits() const {
    return file_ ? file_->sourceBits() : 0;
}

void FileStream::release() {
    // Keeps the file from being destroyed under a thread that holds this mutex, as
    // BASS_StreamGetAnnouncedLength does.
    std::lock_guard lock(mutex());
    file_.reset();
}

}  // namespace quillon::audio

using namespace quillon::audio;

HSTREAM BASS_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags) {
    // The program always opens whole files by path.
    if (mem || file == nullptr || offset != 0 || length != 0) {
        setError(BASS_ERROR_ILLPARAM);
        return 0;
    }
    MediaFile::Options options;
    options.sample = (flags & BASS_SAMPLE_FLOAT) ? SampleType::Float : SampleType::S16;
    options.prescan = (flags & BASS_STREAM_PRESCAN) != 0;
    options.allowed = pluginEnabled;
    int error = BASS_OK;
    auto media = MediaFile::open(static_cast<const char*>(file), options, error);
    if (!media) {
        setError(error);
        return 0;
    }
    const DWORD handle = Registry::add(std::make_shared<FileStream>(
        std::move(media), flags, static_cast<const char*>(file), options));
    setError(BASS_OK);
    return handle;
}

QWORD BASS_StreamGetAnnouncedLength(HSTREAM handle) {
    auto stream = Registry::get<FileStream>(handle);
    if (!stream) {
        setError(BASS_ERROR_HANDLE);
        return static_cast<QWORD>(-1);
    }
    std::lock_guard lock(stream->mutex());
    const QWORD bytes = stream->announcedLength();
    // Zero means either that the header states no length or that the file was already released.
    if (bytes == 0) {
        setError(BASS_ERROR_NOTAVAIL);
        return static_cast<QWORD>(-1);
    }
    setError(BASS_OK);
    return bytes;
}

const void* BASS_FileGetPicture(const char* file, DWORD* length) {
    // One picture per thread, kept until that thread asks again.
    thread_local std::vector<uint8_t> picture;
    // Replaces the previous picture even on failure, so a pointer returned earlier to this thread
    // must no longer be used.
    picture = file ? attachedPicture(file) : std::vector<uint8_t>();
    if (length) {
        *length = static_cast<DWORD>(picture.size());
    }
    if (picture.empty()) {
        setError(file ? BASS_ERROR_NOTAVAIL : BASS_ERROR_ILLPARAM);
        return nullptr;
    }
    setError(BASS_OK);
    return picture.data();
}
