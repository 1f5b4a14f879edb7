/*
 * Builds each error through one of three named factories, which move the caller's text into the
 * private constructor, so a kind is always chosen together with the payload that what() returns.
 */
#include "velora/tts/rorudivur/V3/RorudiVurV3Error.h"

#include <utility>

namespace velora {

RorudiVurV3Error::RorudiVurV3Error(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}

RorudiVurV3Error RorudiVurV3Error::invalidInput(std::string message) {
    return RorudiVurV3Error(Kind::invalidInput, std::move(message));
}

RorudiVurV3Error RorudiVurV3Error::missingOutput(std::string name) {
    return RorudiVurV3Error(Kind::missingOutput, std::move(name));
}

RorudiVurV3Error RorudiVurV3Error::missingModel(std::string name) {
    return RorudiVurV3Error(Kind::missingModel, std::move(name));
}

}  // namespace velora
