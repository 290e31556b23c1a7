#pragma once
// A journal store that keeps every journal in its long form: its files cannot put a compacted text in their place
// (JournalFile::Replace), so that a test runs the same batches, undos and recoveries over the journals as they were
// written, beside a run over the compacted ones.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/journal_store.h"

namespace qm::testing {

class LongJournals : public JournalStore {
 public:
  explicit LongJournals(std::unique_ptr<JournalStore> real) : real_(std::move(real)) {}
  const std::string& folder() const override { return real_->folder(); }
  std::unique_ptr<JournalFile> Create(std::string_view stem, std::string* reason) override {
    return Wrap(real_->Create(stem, reason));
  }
  std::vector<std::string> List() override { return real_->List(); }
  bool Read(const std::string& name, std::string* contents) override { return real_->Read(name, contents); }
  bool ReadEnds(const std::string& name, size_t head_size, size_t tail_size, std::string* head, std::string* tail,
                uint64_t* size) override {
    return real_->ReadEnds(name, head_size, tail_size, head, tail, size);
  }
  std::unique_ptr<JournalFile> Take(const std::string& name, std::string* contents) override {
    return Wrap(real_->Take(name, contents));
  }
  bool Remove(const std::string& name) override { return real_->Remove(name); }
  bool WriteReport(const std::string& name, std::string_view text, std::string* path, std::string* reason) override {
    return real_->WriteReport(name, text, path, reason);
  }
  bool DrawNumber(uint64_t* number, std::string* reason) override { return real_->DrawNumber(number, reason); }
  bool SetAside(const std::string& name) override { return real_->SetAside(name); }
  std::vector<std::string> TakeSetAside() override { return real_->TakeSetAside(); }
  std::string RefusedFolder() const override { return real_->RefusedFolder(); }

 private:
  // Everything but ReadBack and Replace, which keep the base's answer: not here.
  class File : public JournalFile {
   public:
    explicit File(std::unique_ptr<JournalFile> real) : real_(std::move(real)) {}
    const std::string& name() const override { return real_->name(); }
    bool Append(std::string_view bytes, std::string* reason) override { return real_->Append(bytes, reason); }
    bool Flush(std::string* reason) override { return real_->Flush(reason); }
    size_t Reserve(size_t bytes) override { return real_->Reserve(bytes); }
    bool Cut(size_t end, std::string* reason) override { return real_->Cut(end, reason); }

   private:
    std::unique_ptr<JournalFile> real_;
  };
  static std::unique_ptr<JournalFile> Wrap(std::unique_ptr<JournalFile> file) {
    return file ? std::make_unique<File>(std::move(file)) : nullptr;
  }

  std::unique_ptr<JournalStore> real_;
};

}  // namespace qm::testing
