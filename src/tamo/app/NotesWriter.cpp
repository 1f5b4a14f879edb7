/*
 * Forwards the notes-writing calls to a NoteTaker that the writer owns.
 */
#include "tamo/app/NotesWriter.h"

#include "tamo/notes/NoteTaker.h"

namespace tamo {

LlamaNotesWriter::LlamaNotesWriter() : taker_(std::make_unique<NoteTaker>()) {}
// Defined here because the header only forward-declares NoteTaker, and unique_ptr needs the
// complete type to delete it.
LlamaNotesWriter::~LlamaNotesWriter() = default;

void LlamaNotesWriter::load(const std::filesystem::path& file) { taker_->load(file); }
void LlamaNotesWriter::unload() { taker_->unload(); }

Meeting::Notes LlamaNotesWriter::notes(const std::string& transcript, const std::vector<std::string>& invitees,
                                       const std::vector<std::string>& dictionary) {
    return taker_->notes(transcript, invitees, dictionary);
}

std::optional<std::filesystem::path> LlamaNotesWriter::loaded() const { return taker_->loaded(); }

}  // namespace tamo
