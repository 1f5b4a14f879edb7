#include "tamo/core/FailureText.h"

#include "platform/error/DomainError.h"
#include "platform/error/URLError.h"
#include "platform/text/UnicodeProperties.h"

#include <algorithm>
#include <cstdio>

namespace tamo {

namespace {

using platform::URLError;

// The first transfer failure in the chain of causes that names its address.
const URLError* transferFailure(const std::exception& error, std::exception_ptr& keep, int depth = 0) {
    if (const auto* url = dynamic_cast<const URLError*>(&error); url && !url->failingURL().empty()) return url;
    const auto* domain = dynamic_cast<const platform::DomainError*>(&error);
    if (!domain || !domain->underlying() || depth > 8) return nullptr;
    try {
        std::rethrow_exception(domain->underlying());
    } catch (const std::exception& cause) {
        keep = domain->underlying();
        return transferFailure(cause, keep, depth + 1);
    } catch (...) {
    }
    return nullptr;
}

bool isConnectionFailure(URLError::Code code) {
    switch (code) {
        case URLError::Code::timedOut:
        case URLError::Code::cannotFindHost:
        case URLError::Code::cannotConnectToHost:
        case URLError::Code::networkConnectionLost:
        case URLError::Code::dnsLookupFailed:
        case URLError::Code::notConnectedToInternet:
        case URLError::Code::secureConnectionFailed:
            return true;
        default:
            return false;
    }
}

// The length of the well-formed UTF-8 character at `at`, or 0.
std::size_t characterLength(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || at + length > text.size()) return 0;
    return platform::text::isValidUTF8(text.substr(at, length)) ? length : 0;
}

// A well-formed character that must not be shown as it is: a C1 control
// character (U+0080 to U+009F), which some terminals obey, or a bidirectional
// override or isolate (U+202A to U+202E, U+2066 to U+2069), which reorders
// the text after it.
bool isHiddenControl(std::string_view character) {
    const auto byte = [&character](std::size_t at) { return static_cast<unsigned char>(character[at]); };
    if (character.size() == 2) return byte(0) == 0xC2 && byte(1) <= 0x9F;
    if (character.size() != 3 || byte(0) != 0xE2) return false;
    return (byte(1) == 0x80 && byte(2) >= 0xAA && byte(2) <= 0xAE) || (byte(1) == 0x81 && byte(2) >= 0xA6 && byte(2) <= 0xA9);
}

}  // namespace

std::string FailureText::readable(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        const std::size_t length = characterLength(text, at);
        if (length == 1 && byte == '\\') {
            // Doubled: a backslash of the text never starts what reads as an escaped byte.
            shown += "\\\\";
            ++at;
            continue;
        }
        const bool hidden = length == 0 || (length == 1 && (byte < 0x20 || byte == 0x7F)) ||
                            isHiddenControl(text.substr(at, length));
        if (!hidden) {
            shown.append(text, at, length);
            at += length;
            continue;
        }
        // Each byte of it, so the text stays one line and shows what was there.
        for (std::size_t end = at + std::max<std::size_t>(length, 1); at < end; ++at) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(text[at]));
            shown += escaped;
        }
    }
    return shown;
}

std::string FailureText::of(const std::exception& error) {
    std::string text = readable(error.what());
    std::exception_ptr keep;
    const URLError* transfer = transferFailure(error, keep);
    if (!transfer) return text;
    if (text.find(transfer->failingURL()) == std::string::npos) text += " (" + transfer->failingURL() + ")";
    if (isConnectionFailure(transfer->urlCode())) {
        text += "; the models come from the model hub once, so connect and try again, or place a downloaded "
                "copy by hand (see the README)";
    }
    return text;
}

}  // namespace tamo
