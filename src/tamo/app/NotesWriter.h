// The notes writer as the delegate uses it: load a model file, write notes,
// unload. The application binds llama.cpp's NoteTaker; tests script it.
#pragma once

#include "tamo/core/Meeting.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tamo {

class NoteTaker;

class NotesWriter {
public:
    virtual ~NotesWriter() = default;
    virtual void load(const std::filesystem::path& file) = 0;
    virtual void unload() = 0;
    virtual Meeting::Notes notes(const std::string& transcript, const std::vector<std::string>& invitees,
                                 const std::vector<std::string>& dictionary) = 0;
    // The model file loaded now, if any.
    virtual std::optional<std::filesystem::path> loaded() const = 0;
};

class LlamaNotesWriter : public NotesWriter {
public:
    LlamaNotesWriter();
    ~LlamaNotesWriter() override;
    void load(const std::filesystem::path& file) override;
    void unload() override;
    Meeting::Notes notes(const std::string& transcript, const std::vector<std::string>& invitees,
                         const std::vector<std::string>& dictionary) override;
    std::optional<std::filesystem::path> loaded() const override;

private:
    std::unique_ptr<NoteTaker> taker_;
};

}  // namespace tamo
