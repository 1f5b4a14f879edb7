// URL-loading failures as platform errors: the URL-loading domain
// ("NSURLErrorDomain") with its well-known negative codes, so callers can tell
// a timeout from a refused connection or a cancellation without knowing which
// HTTP library produced it.
#pragma once

#include "platform/error/DomainError.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

class URLError : public DomainError {
public:
    enum class Code : std::int64_t {
        unknown = -1,
        cancelled = -999,
        badURL = -1000,
        timedOut = -1001,
        unsupportedURL = -1002,
        cannotFindHost = -1003,
        cannotConnectToHost = -1004,
        networkConnectionLost = -1005,
        dnsLookupFailed = -1006,
        httpTooManyRedirects = -1007,
        resourceUnavailable = -1008,
        notConnectedToInternet = -1009,
        redirectToNonExistentLocation = -1010,
        badServerResponse = -1011,
        userCancelledAuthentication = -1012,
        userAuthenticationRequired = -1013,
        zeroByteResource = -1014,
        cannotDecodeRawData = -1015,
        cannotDecodeContentData = -1016,
        cannotParseResponse = -1017,
        fileDoesNotExist = -1100,
        secureConnectionFailed = -1200,
        serverCertificateHasBadDate = -1201,
        serverCertificateUntrusted = -1202,
        serverCertificateHasUnknownRoot = -1203,
        serverCertificateNotYetValid = -1204,
        clientCertificateRejected = -1205,
        clientCertificateRequired = -1206,
        cannotLoadFromNetwork = -2000,
        cannotCreateFile = -3000,
        cannotOpenFile = -3001,
        cannotWriteToFile = -3003,
    };

    // `failingURL` is the address being loaded; `detail` is the HTTP library's
    // own explanation, kept for logs but not part of the description.
    explicit URLError(Code code, std::string failingURL = {}, std::string detail = {},
                      std::exception_ptr underlying = nullptr);

    Code urlCode() const noexcept { return static_cast<Code>(code()); }
    const std::string& failingURL() const noexcept { return failingURL_; }
    const std::string& detail() const noexcept { return detail_; }

    // The description the URL-loading system gives a code.
    static std::string_view descriptionFor(Code code);

private:
    std::string failingURL_;
    std::string detail_;
};

}  // namespace platform
