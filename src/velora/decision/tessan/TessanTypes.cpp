/*
 * Builds each error with its message text ready, so that the noexcept accessors only hand out
 * references. Callers go through the factories, as the constructor is private. A factory fills the
 * payload its kind lacks with 0 or an empty string, so two errors of that kind still compare
 * equal.
 */
#include "velora/decision/tessan/TessanTypes.h"

namespace velora {

namespace {

std::string describe(TessanError::Kind kind, std::int64_t number, const std::string& detail) {
    switch (kind) {
        case TessanError::Kind::invalidOptionCount:
            return "TESSAN requires 2\u201332 options; received " + std::to_string(number) + ".";
        case TessanError::Kind::emptyOption: return "TESSAN option " + std::to_string(number) + " is empty.";
        case TessanError::Kind::invalidModel: return "Invalid TESSAN model: " + detail;
        case TessanError::Kind::invalidOutput: return "Invalid TESSAN output: " + detail;
        // Leaves for the return after the switch, which gives the function a result on every path.
        case TessanError::Kind::emptyContext: break;
    }
    return "TESSAN requires a nonempty context.";
}

}  // namespace

// The members are initialised in declaration order, so describe reads a detail_ that is already
// set; description_ must stay declared after the other three.
TessanError::TessanError(Kind kind, std::int64_t number, std::string detail)
    : kind_(kind), number_(number), detail_(std::move(detail)), description_(describe(kind_, number_, detail_)) {}

TessanError TessanError::invalidOptionCount(std::int64_t received) { return {Kind::invalidOptionCount, received, {}}; }
TessanError TessanError::emptyOption(std::int64_t index) { return {Kind::emptyOption, index, {}}; }
TessanError TessanError::invalidModel(std::string detail) { return {Kind::invalidModel, 0, std::move(detail)}; }
TessanError TessanError::invalidOutput(std::string detail) { return {Kind::invalidOutput, 0, std::move(detail)}; }
TessanError TessanError::emptyContext() { return {Kind::emptyContext, 0, {}}; }

}  // namespace velora
