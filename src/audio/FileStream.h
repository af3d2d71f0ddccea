// A channel that decodes one file.
#pragma once

#include <memory>

#include "Channel.h"
#include "MediaFile.h"

namespace quillon::audio {

class FileStream : public Channel {
public:
    FileStream(std::unique_ptr<MediaFile> file, DWORD flags);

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

private:
    std::unique_ptr<MediaFile> file_;
};

}  // namespace quillon::audio
