#include "tamo/core/FailureText.h"

#include "platform/error/DomainError.h"
#include "platform/error/URLError.h"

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

}  // namespace

std::string FailureText::of(const std::exception& error) {
    std::string text = error.what();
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
