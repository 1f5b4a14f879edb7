// The error of the whole version 3 Kokoro path (native source, arrays,
// pipeline): a kind and one text payload, which is also the whole message.
//
//   throw velora::RorudiVurV3Error::invalidInput("Invalid audio output");
//   throw velora::RorudiVurV3Error::missingModel("Static buckets");
#pragma once

#include <exception>
#include <string>

namespace velora {

class RorudiVurV3Error : public std::exception {
public:
    enum class Kind {
        invalidInput,   // a rejected input or a failed consistency check; payload: the message
        missingOutput,  // a model result lacks an output; payload: the output name
        missingModel,   // a model or model file is not there; payload: key, file stem or "Static buckets"
    };

    static RorudiVurV3Error invalidInput(std::string message);
    static RorudiVurV3Error missingOutput(std::string name);
    static RorudiVurV3Error missingModel(std::string name);

    Kind kind() const noexcept { return kind_; }
    const std::string& payload() const noexcept { return payload_; }
    const char* what() const noexcept override { return payload_.c_str(); }

    friend bool operator==(const RorudiVurV3Error& a, const RorudiVurV3Error& b) noexcept {
        return a.kind_ == b.kind_ && a.payload_ == b.payload_;
    }

private:
    RorudiVurV3Error(Kind kind, std::string payload);

    Kind kind_;
    std::string payload_;
};

}  // namespace velora
