/*
 * Converts between the Supertonic configuration struct and its JSON form, with built-in defaults
 * taken from the constants. Raw bytes are parsed first, then read member by member through the
 * decoding-error helpers, so a bad document ends in an error rather than a partly filled struct.
 */
#include "velora/tts/supertonic3/Supertonic3Config.h"

#include "velora/tts/supertonic3/Supertonic3Constants.h"
#include "velora/tts/supertonic3/Supertonic3DecodingError.h"

namespace velora {

Supertonic3Config Supertonic3Config::defaults() {
    // Positional initialisation: the values must follow the field order of the two nested structs.
    return {{Supertonic3Constants::sampleRate, Supertonic3Constants::baseChunkSize},
            {Supertonic3Constants::chunkCompressFactor, Supertonic3Constants::latentDim}};
}

Supertonic3Config Supertonic3Config::fromJSON(const nlohmann::json& json) {
    using D = Supertonic3DecodingError;
    // The empty path stands for the root, which error texts call "the document".
    const auto& ae = D::member(json, "", "ae");
    const auto& ttl = D::member(json, "", "ttl");
    Supertonic3Config config;
    config.ae.sampleRate = D::integer(D::member(ae, "ae", "sample_rate"), "ae.sample_rate");
    config.ae.baseChunkSize = D::integer(D::member(ae, "ae", "base_chunk_size"), "ae.base_chunk_size");
    config.ttl.chunkCompressFactor =
        D::integer(D::member(ttl, "ttl", "chunk_compress_factor"), "ttl.chunk_compress_factor");
    config.ttl.latentDim = D::integer(D::member(ttl, "ttl", "latent_dim"), "ttl.latent_dim");
    return config;
}

Supertonic3Config Supertonic3Config::decode(const std::string& bytes) {
    return fromJSON(Supertonic3DecodingError::parse(bytes));
}

nlohmann::json Supertonic3Config::toJSON() const {
    return {{"ae", {{"sample_rate", ae.sampleRate}, {"base_chunk_size", ae.baseChunkSize}}},
            {"ttl", {{"chunk_compress_factor", ttl.chunkCompressFactor}, {"latent_dim", ttl.latentDim}}}};
}

}  // namespace velora
