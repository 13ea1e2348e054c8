// The reminder ledger: which reminders have rung, kept in settings.json under "reminded", so that
// each reminder rings once across both windows; and the command that raises a reminder's notification.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "main/records/records.hpp"

namespace tq {

inline constexpr const char* kRemindedKey = "reminded";
// The title of a notification that names none: the service's name.
inline constexpr const char* kNotificationTitle = "岚舟格";
// An entry older than this is dropped, so a reminder that stays due rings again about once a week.
inline constexpr std::int64_t kLedgerRetentionMs = 604800000;
// The most claims the ledger keeps, the newest: far inside the largest store whatever a page claims.
inline constexpr std::size_t kMaxLedgerEntries = 20000;

using Ledger = std::map<std::string, std::int64_t>;

// The ledger held in a settings value: empty unless `reminded` is an object whose every value is an
// integer in the signed 64-bit range (one bad entry empties it all).
Ledger ledger_of(const nlohmann::json& settings);

struct ClaimOutcome {
  std::vector<std::string> fresh;  // each key once, in the order of its first occurrence
  Ledger ledger;                   // with the fresh keys, pruned
};

// Claims `ids` at `now` (Unix milliseconds) against `ledger`: keys not held yet are stored and fresh,
// then entries claimed before now - 7 days are dropped, and beyond kMaxLedgerEntries the oldest (of
// equal claim times, the first in key order).
ClaimOutcome claim_keys(Ledger ledger, const std::vector<std::string>& ids, std::int64_t now);

// The settings value with `ledger` as its "reminded" member; any other value but an object becomes
// an object holding only the ledger.
nlohmann::json with_ledger(nlohmann::json settings, const Ledger& ledger);

// The claims of this run that settings.json does not hold because writing it failed; managed state
// of the application, registered at start.
struct UnwrittenClaims {
  std::mutex mutex;
  Ledger ledger;
};

// remind_claim: reads settings.json, claims, writes it back and answers {fresh}. When the file cannot
// be written, or is there but cannot be read (then it is left as it is), the claims stay in memory
// for the rest of the run, so a due reminder rings once anyway.
// Fails only with kNoDataDirText, having read and written nothing.
base::Result<nlohmann::json> remind_claim(fw::App& app, const std::vector<std::string>& ids);

// show_notification: the title (kNotificationTitle when absent) and body (empty when absent) as one
// desktop notification; answers {ok: true} whatever happens to it.
nlohmann::json show_notification(fw::App& app, const NotifyReq& req);

}  // namespace tq
