/*
 * Builds URL-loading errors from a code, which settles both the number and the description that
 * the DomainError base stores. The failing address and the library's detail stay in this class, so
 * what() shows neither of them.
 */
#include "platform/error/URLError.h"

#include <utility>

namespace platform {

// The base is constructed before the members, which works because descriptionFor is static and
// needs no finished object. Passing Code::cancelled, for example, gives domain "NSURLErrorDomain",
// code -999 and the text "cancelled", and isCancellation then recognises the error by that domain
// and code without knowing this type.
URLError::URLError(Code code, std::string failingURL, std::string detail, std::exception_ptr underlying)
    : DomainError(std::string(errorDomain::url), static_cast<std::int64_t>(code),
                  std::string(descriptionFor(code)), std::move(underlying)),
      failingURL_(std::move(failingURL)),
      detail_(std::move(detail)) {}

// Every result refers to a string literal, so the view stays valid for the whole run of the
// program and the caller may keep it.
std::string_view URLError::descriptionFor(Code code) {
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a code added without a text.
    switch (code) {
        case Code::unknown: return "An unknown error occurred.";
        case Code::cancelled: return "cancelled";
        case Code::badURL: return "bad URL";
        case Code::timedOut: return "The request timed out.";
        case Code::unsupportedURL: return "unsupported URL";
        case Code::cannotFindHost: return "A server with the specified hostname could not be found.";
        case Code::cannotConnectToHost: return "Could not connect to the server.";
        case Code::networkConnectionLost: return "The network connection was lost.";
        case Code::dnsLookupFailed: return "The DNS lookup failed.";
        case Code::httpTooManyRedirects: return "too many HTTP redirects";
        case Code::resourceUnavailable: return "The requested resource is unavailable.";
        case Code::notConnectedToInternet: return "The Internet connection appears to be offline.";
        case Code::redirectToNonExistentLocation: return "redirected to nowhere";
        case Code::badServerResponse: return "bad server response";
        case Code::userCancelledAuthentication: return "The user cancelled authentication.";
        case Code::userAuthenticationRequired: return "Authentication is required to access this resource.";
        case Code::zeroByteResource: return "zero byte resource";
        case Code::cannotDecodeRawData: return "cannot decode raw data";
        case Code::cannotDecodeContentData: return "cannot decode content data";
        case Code::cannotParseResponse: return "cannot parse response";
        case Code::fileDoesNotExist: return "The requested URL was not found on this server.";
        case Code::secureConnectionFailed:
            return "An SSL error has occurred and a secure connection to the server cannot be made.";
        case Code::serverCertificateHasBadDate: return "The certificate for this server has expired.";
        case Code::serverCertificateUntrusted: return "The certificate for this server is invalid.";
        case Code::serverCertificateHasUnknownRoot: return "The certificate for this server was signed by an unknown certifying authority.";
        case Code::serverCertificateNotYetValid: return "The certificate for this server is not yet valid.";
        case Code::clientCertificateRejected: return "The server did not accept the certificate.";
        case Code::clientCertificateRequired: return "The server requires a client certificate.";
        case Code::cannotLoadFromNetwork: return "The resource could not be loaded from the network.";
        case Code::cannotCreateFile: return "The file could not be created.";
        case Code::cannotOpenFile: return "The file could not be opened.";
        case Code::cannotWriteToFile: return "The file could not be written.";
    }
    // Reached for a number cast to Code that matches no enumerator; it gets the same text as
    // Code::unknown.
    return "An unknown error occurred.";
}

}  // namespace platform
