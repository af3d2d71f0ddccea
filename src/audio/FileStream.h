// A channel that decodes one file.
#pragma once

#include <memory>
#include <string>

#include "Channel.h"
#include "MediaFile.h"

namespace quillon::audio {

class FileStream : public Channel {
public:
    FileStream(std::unique_ptr<MediaFile> file, DWORD flags, std::string path = {},
               MediaFile::Options options = {});

    int64_t read(void* buffer, int64_t bytes) override;
    QWORD length() const override;
    QWORD position() const override;
    bool seek(QWORD bytePos) override;
    bool ended() const override;
    int sourceBits() const override;
    // The header's length in bytes, 0 when it states none.
    QWORD announcedLength() const;
    // Closes the file at once: whoever still holds the channel reads its end.
    void release() override;
    // Another opening of the same file with the same options, for a reader of its own (null
    // and `error` set when it fails).
    std::unique_ptr<MediaFile> reopen(int& error) const;

private:
    std::unique_ptr<MediaFile> file_;
    const std::string path_;
    const MediaFile::Options options_;
};

}  // namespace quillon::audio
