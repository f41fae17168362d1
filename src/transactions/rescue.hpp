// rescue.json: what a recovery is about to do, rewritten as it goes, so a
// cut-off recovery can be resumed. Strict reader: every key required,
// unknown keys refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"

namespace quenlow {

// The user's choice for an interrupted transaction.
enum class RecoveryAction { restore, keep_current };
QUENLOW_JSON_ENUM(RecoveryAction, "restore", "keep-current")

enum class StepAction { restore, remove };
QUENLOW_JSON_ENUM(StepAction, "restore", "remove")

struct Rescue {
  struct Step {
    std::string relative;      // the journal entry's text, byte for byte
    StepAction action = StepAction::restore;
    std::string previousHash;  // "missing" for a removal
    bool done = false;
    bool operator==(const Step&) const = default;
    QUENLOW_JSON(Step, Missing::RequireNonOptional, Unknown::Refuse, relative, action, previousHash, done)
  };

  std::uint32_t version = 1;
  RecoveryAction action = RecoveryAction::restore;
  std::string startedAt;
  std::vector<Step> steps;

  bool operator==(const Rescue&) const = default;
  QUENLOW_JSON(Rescue, Missing::RequireNonOptional, Unknown::Refuse, version, action, startedAt, steps)
};

using RescueStep = Rescue::Step;

inline constexpr std::uint32_t kRescueVersion = 1;
inline constexpr std::size_t kRescueStepLimit = 10000;

std::string rescue_serialize(const Rescue& rescue);
// A generic JSON value as a Rescue, with no check of version or step count
// (the review applies those). Error: "recovery_journal" with the reader's text.
Result<Rescue> rescue_decode(const json::Value& value);
// The generic form the review's fingerprint hashes (keys sorted).
json::Value rescue_to_value(const Rescue& rescue);

// Replaces rescue.json in the transaction folder as a whole and flushes the folder.
Result<void> rescue_write(const std::filesystem::path& folder, const Rescue& rescue);

}  // namespace quenlow
