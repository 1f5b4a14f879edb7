/*
 * Loads a voice-style file in stages: the bytes are read with POSIX calls, decoded from JSON,
 * checked for shape, and only then flattened into plain vectors. Read and decode failures both
 * surface as voiceStyleLoadFailed with the file's path, while a wrong shape has its own error.
 */
#include "velora/tts/supertonic3/Supertonic3VoiceStyle.h"

#include "velora/tts/supertonic3/Supertonic3Constants.h"
#include "velora/tts/supertonic3/Supertonic3DecodingError.h"
#include "velora/tts/supertonic3/Supertonic3Error.h"
#include "velora/tts/supertonic3/Supertonic3VoiceStyleData.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace velora {

namespace {

// The whole file; the error's text (strerror) when it cannot be read.
std::string supertonic3ReadFile(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Supertonic3Error::voiceStyleLoadFailed(file.string(), std::generic_category().message(errno));
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const auto got = ::read(fd, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            // A signal interrupted the read before any byte arrived, so the same read is tried
            // again.
            if (errno == EINTR) continue;
            // Saved before close(), which may overwrite errno.
            const int error = errno;
            ::close(fd);
            throw Supertonic3Error::voiceStyleLoadFailed(file.string(), std::generic_category().message(error));
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

void supertonic3CheckDims(const char* component, const std::vector<std::int64_t>& dims, std::int64_t tokens,
                          std::int64_t width) {
    const std::vector<std::int64_t> expected = {1, tokens, width};
    // Compares the whole list, so a missing or extra axis fails just like a wrong size.
    if (dims != expected) throw Supertonic3Error::voiceStyleShapeMismatch(component, expected, dims);
}

}  // namespace

Supertonic3VoiceStyle Supertonic3VoiceStyle::load(const std::filesystem::path& file) {
    const auto bytes = supertonic3ReadFile(file);
    Supertonic3VoiceStyleData data;
    try {
        data = Supertonic3VoiceStyleData::decode(bytes);
    } catch (const Supertonic3DecodingError& error) {
        throw Supertonic3Error::voiceStyleLoadFailed(file.string(), std::string("decode: ") + error.what());
    }
    using namespace Supertonic3Constants;
    supertonic3CheckDims("style_ttl", data.styleTtl.dims, ttlStyleTokens, ttlStyleDim);
    supertonic3CheckDims("style_dp", data.styleDp.dims, dpStyleTokens, dpStyleDim);
    Supertonic3VoiceStyle style;
    style.name = file.stem().string();
    // The count is only a reservation, 50 * 256 = 12800 floats for "style_ttl"; the result holds
    // as many values as the file's data has.
    style.ttlValues = data.styleTtl.flattened(static_cast<std::size_t>(ttlStyleTokens) * ttlStyleDim);
    style.ttlDims = std::move(data.styleTtl.dims);
    style.dpValues = data.styleDp.flattened(static_cast<std::size_t>(dpStyleTokens) * dpStyleDim);
    style.dpDims = std::move(data.styleDp.dims);
    return style;
}

}  // namespace velora
