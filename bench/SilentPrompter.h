#pragma once
// The prompter of the benchmarks: shows nothing, answers every yes/no question
// the same way and cancels every text or file question.
#include "app/Prompter.h"

#include <optional>

class SilentPrompter : public CPrompter {
public:
    explicit SilentPrompter(bool yes = true) : m_yes(yes) {}
    void Warning(const QString&) override {}
    void Info(const QString&) override {}
    bool YesNo(const QString&) override { return m_yes; }
    std::optional<QString> Text(const QString&) override { return std::nullopt; }
    std::optional<QString> OpenFile(const QString&) override { return std::nullopt; }
    std::optional<QString> SaveFile(const QString&, const QString&, const QString&) override {
        return std::nullopt;
    }

private:
    bool m_yes;
};
