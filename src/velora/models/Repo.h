// The catalogue of model repositories fetched from the model hub: per case the
// hub repository, the sub-folder inside it, the revision and the local folder.
// A fixed table of strings; nothing here touches the network or the disk.
//
//   velora::Repo repo = velora::Repo::parakeetV3;
//   repo.remotePath();   // "Corvane/parakeet-tdt-0.6b-v3-coreml"
//   repo.folderName();   // "parakeet-tdt-0.6b-v3"
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velora {

class Repo {
public:
    // In declaration order (the order of allCases()).
    enum Value : int {
        tessan,
        vad,
        localVqe,
        parakeetV3,
        parakeetRedux,
        parakeetUltra,
        davede2,
        parakeetV2,
        parakeetCtc110m,
        parakeetCtc06b,
        senseVoiceSmall,
        campPlus,
        fsmnVad,
        paraformerLargeZh,
        parakeetJa,
        parakeetEou160,
        parakeetEou320,
        parakeetEou1280,
        nemotronStreaming2240,
        nemotronStreaming1120,
        nemotronStreaming560,
        parakeetUnified,
        nemotronMultilingual,
        diarizer,
        kokoro,
        rorudiVur,
        rorudiVurZh,
        rorudiVurJa,
        sortformer,
        nemotron3Diarization,
        lseendAmi,
        lseendCallHome,
        lseendDihard2,
        lseendDihard3,
        pocketTts,
        multilingualG2p,
        parakeetTdtCtc110m,
        cohereTranscribeCoreml,
        canary1bV2,
        styletts2,
        supertonic3,
        neuTts,
        luxtts,
        vantilMicro,
        vantilNano,
        moravoInt8,
        moravoFp32,
        chatterbox,
        chatterboxNano,
    };

    constexpr Repo(Value value) noexcept : value_(value) {}
    constexpr operator Value() const noexcept { return value_; }

    // The case whose raw value is exactly `rawValue` (case-sensitive, whole string), or none.
    static std::optional<Repo> fromRawValue(std::string_view rawValue) noexcept;
    static const std::vector<Repo>& allCases();

    // "Corvane/" + repository name, then "/" + the sub-folder for the sub-folder cases.
    std::string rawValue() const;
    // rawValue without the leading "Corvane/".
    std::string name() const;
    // The hub repository id, without any sub-folder.
    std::string remotePath() const;
    // The folder inside the hub repository that holds this case's files; none for whole repositories.
    std::optional<std::string> subPath() const;
    // The folder under the local models directory.
    std::string folderName() const;
    // The hub revision: "main", pinned to a commit for the diarizer.
    std::string revision() const;

private:
    Value value_;
};

}  // namespace velora

template <>
struct std::hash<velora::Repo> {
    std::size_t operator()(velora::Repo repo) const noexcept {
        return std::hash<int>()(static_cast<int>(static_cast<velora::Repo::Value>(repo)));
    }
};
