/*
 * Gives kernels checked access to their arguments and keeps the table that maps op names to
 * kernels. The typed helpers share readParam, which decides between value, fallback and error, and
 * failures raised through fail carry the op's type and name.
 */
#include "platform/coreml/mil/OpKernel.h"

namespace coreml::mil {

const FoldedTransposes& OpContext::foldedTransposes() const {
    // Static because a reference is returned; every context without folded transposes shares it.
    static const FoldedTransposes kNone;
    return kNone;
}

const Tensor* OpContext::optional(std::string_view param) const {
    return has(param) ? &input(param) : nullptr;
}

namespace {
// The fallback covers only an absent argument; one that is present but unreadable still fails.
template <typename T, typename Read>
T readParam(const OpContext& context, std::string_view param, const std::optional<T>& fallback, Read read) {
    if (!context.has(param)) {
        if (fallback) return *fallback;
        context.fail("missing argument '" + std::string(param) + "'");
    }
    try {
        return read(context.input(param));
    } catch (const OpError&) {
        throw;
    } catch (const std::exception& error) {
        context.fail("argument '" + std::string(param) + "': " + error.what());
    }
}
}  // namespace

int64_t OpContext::intParam(std::string_view param, std::optional<int64_t> fallback) const {
    return readParam<int64_t>(*this, param, fallback, [](const Tensor& t) { return t.scalarInt(); });
}

double OpContext::floatParam(std::string_view param, std::optional<double> fallback) const {
    return readParam<double>(*this, param, fallback, [](const Tensor& t) { return t.scalarDouble(); });
}

bool OpContext::boolParam(std::string_view param, std::optional<bool> fallback) const {
    return readParam<bool>(*this, param, fallback, [](const Tensor& t) { return t.scalarBool(); });
}

std::string OpContext::stringParam(std::string_view param, std::optional<std::string> fallback) const {
    return readParam<std::string>(*this, param, fallback, [](const Tensor& t) { return t.str(); });
}

std::vector<int64_t> OpContext::intListParam(std::string_view param, std::optional<std::vector<int64_t>> fallback) const {
    return readParam<std::vector<int64_t>>(*this, param, fallback, [](const Tensor& t) { return t.intList(); });
}

void OpContext::fail(const std::string& message) const {
    throw OpError(opType() + " '" + opName() + "': " + message);
}

// The map's transparent comparator lets a string_view be looked up without building a string. The
// pointer survives later additions of other ops.
const OpKernel* OpRegistry::find(std::string_view opType) const {
    auto it = kernels_.find(opType);
    return it == kernels_.end() ? nullptr : &it->second;
}

// Adding an existing op type replaces its kernel.
void OpRegistry::add(std::string opType, OpKernel kernel) {
    kernels_[std::move(opType)] = std::move(kernel);
}

}  // namespace coreml::mil
