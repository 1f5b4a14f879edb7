/*
 * Reads embedding tables and voices from safetensors files and checks their dimensions against the
 * engine constants. The embedding tables are opened lazily, while a voice is read in full. The
 * loaders compare no sizes themselves, so validate or validateNano has to pass before rows are
 * indexed or a voice is given to the models.
 */
#include "velora/tts/chatterbox/ChatterboxTables.h"

#include "velora/tts/chatterbox/ChatterboxConstants.h"
#include "velora/tts/chatterbox/ChatterboxError.h"
#include "velora/tts/chatterbox/ChatterboxNanoConstants.h"
#include "velora/tts/chatterbox/SafetensorsFile.h"

namespace velora {

namespace {

constexpr std::int64_t speakerEmbeddingSize = 192;
constexpr std::int64_t melBands = 80;

// The prompt features and speaker embedding both engines' flow models take.
bool voiceFitsFlow(const ChatterboxTables::Voice& voice) {
    // The rule of two feature rows per prompt token, 300 rows for 150 tokens, matters later: the
    // synthesizer skips twice the prompt token count in mel frames to find where new speech
    // begins.
    const auto promptTokens = static_cast<std::int64_t>(voice.promptTokens.size());
    return voice.promptFeat.cols == melBands && voice.promptFeat.rows <= ChatterboxConstants::melFrameBucket &&
           voice.promptFeat.rows == 2 * promptTokens &&
           static_cast<std::int64_t>(voice.embedding.size()) == speakerEmbeddingSize;
}

}  // namespace

ChatterboxTables ChatterboxTables::load(const std::filesystem::path& tablesURL) {
    const chatterbox::SafetensorsFile file(tablesURL);
    ChatterboxTables tables;
    tables.textEmb = file.lazyTable("text_emb");
    tables.speechEmb = file.lazyTable("speech_emb");
    tables.textPos = file.lazyTable("text_pos_emb");
    tables.speechPos = file.lazyTable("speech_pos_emb");
    return tables;
}

ChatterboxTables::Voice ChatterboxTables::loadVoice(const std::filesystem::path& voiceURL) {
    const chatterbox::SafetensorsFile file(voiceURL);
    Voice voice;
    voice.condEmb = file.table("t3_cond_emb");
    voice.promptFeat = file.table("prompt_feat");
    voice.promptTokens = file.int32Values("prompt_token");
    // Only the flat values are kept and the table's shape is dropped, so the later check can go by
    // the number of values alone.
    voice.embedding = file.table("embedding").values;
    return voice;
}

ChatterboxTables::Nano ChatterboxTables::loadNano(const std::filesystem::path& tablesURL) {
    const chatterbox::SafetensorsFile file(tablesURL);
    Nano tables;
    tables.textEmb = file.lazyTable("text_emb");
    tables.speechEmb = file.lazyTable("speech_emb");
    return tables;
}

void ChatterboxTables::validateNano(const Nano& tables, const Voice& voice) {
    namespace nano = ChatterboxNanoConstants;
    // Widths must match exactly because rows are added element by element, while extra rows do no
    // harm: ids simply never reach them.
    if (tables.textEmb.cols != nano::hiddenSize || tables.speechEmb.cols != nano::hiddenSize ||
        tables.textEmb.rows < nano::textVocabSize || tables.speechEmb.rows < nano::outputVocabSize) {
        throw ChatterboxError::malformedAsset("tables dimensions mismatch");
    }
    if (voice.condEmb.cols != nano::hiddenSize || !voiceFitsFlow(voice)) {
        throw ChatterboxError::malformedAsset("voice dimensions mismatch");
    }
}

void ChatterboxTables::validate(const ChatterboxTables& tables, const Voice& voice) {
    namespace constants = ChatterboxConstants;
    const auto fits = [](const Table& table, std::int64_t minimumRows) {
        return table.cols == constants::hiddenSize && table.rows >= minimumRows;
    };
    // The position tables are sized by use: text positions stay below prefillLength, and speech
    // positions, one per decode step after the start token, below maxContext.
    if (!fits(tables.textEmb, constants::textVocabSize) || !fits(tables.speechEmb, constants::outputVocabSize) ||
        !fits(tables.textPos, constants::prefillLength) || !fits(tables.speechPos, constants::maxContext)) {
        throw ChatterboxError::malformedAsset("tables dimensions mismatch");
    }
    const auto promptTokens = static_cast<std::int64_t>(voice.promptTokens.size());
    if (voice.condEmb.cols != constants::hiddenSize || voice.promptFeat.cols != melBands ||
        voice.promptFeat.rows > constants::melFrameBucket || voice.promptFeat.rows != 2 * promptTokens ||
        static_cast<std::int64_t>(voice.embedding.size()) != speakerEmbeddingSize) {
        throw ChatterboxError::malformedAsset("voice dimensions mismatch");
    }
}

}  // namespace velora
