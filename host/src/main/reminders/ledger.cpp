#include "main/reminders/ledger.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

#include "main/os/os_services.hpp"
#include "main/stores/stores.hpp"

namespace tq {
Ledger ledger_of(const Json& settings) {
  Ledger ledger;
  if (!settings.is_object()) return ledger;
  auto it = settings.find(kRemindedKey);
  if (it == settings.end() || !it->is_object()) return ledger;
  for (const auto& [key, value] : it->items()) {
    if (value.is_number_unsigned()) {
      auto u = value.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return {};
      ledger[key] = static_cast<std::int64_t>(u);
    } else if (value.is_number_integer()) {
      ledger[key] = value.get<std::int64_t>();
    } else {
      return {};  // a fraction or exponent, text, null, a boolean, an array or an object
    }
  }
  return ledger;
}

ClaimOutcome claim_keys(Ledger ledger, const std::vector<std::string>& ids, std::int64_t now) {
  ClaimOutcome out;
  for (const std::string& key : ids) {
    if (ledger.emplace(key, now).second) out.fresh.push_back(key);
  }
  // Signed arithmetic: a clock near 1970 gives a negative cutoff and drops nothing claimed since.
  std::int64_t cutoff = now - kLedgerRetentionMs;
  for (auto it = ledger.begin(); it != ledger.end();) {
    it = it->second < cutoff ? ledger.erase(it) : std::next(it);
  }
  if (ledger.size() > kMaxLedgerEntries) {
    // The claim time below which entries go, and how many of those at it stay.
    std::vector<std::int64_t> times;
    times.reserve(ledger.size());
    for (const auto& [key, at] : ledger) times.push_back(at);
    const std::size_t drop = ledger.size() - kMaxLedgerEntries;
    std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(drop), times.end());
    const std::int64_t kept_from = times[drop];
    std::size_t older = 0;
    for (std::int64_t at : times) older += at < kept_from ? 1 : 0;
    std::size_t drop_at_edge = drop - older;
    for (auto it = ledger.begin(); it != ledger.end();) {
      const bool goes = it->second < kept_from || (it->second == kept_from && drop_at_edge > 0 && drop_at_edge--);
      it = goes ? ledger.erase(it) : std::next(it);
    }
  }
  out.ledger = std::move(ledger);
  return out;
}

Json with_ledger(Json settings, const Ledger& ledger) {
  // A value that is not an object (null, or an array or number put in by hand) cannot hold the ledger.
  if (!settings.is_object()) settings = Json::object();
  Json reminded = Json::object();
  for (const auto& [key, at] : ledger) reminded[key] = at;
  settings[kRemindedKey] = std::move(reminded);
  return settings;
}

namespace {

// The window's claims not rung yet, without those answered kRingWithinMs or more before `now`.
std::deque<UnrungClaims::Claim>& unrung_of(UnrungClaims& unrung, std::string_view window, std::int64_t now) {
  auto it = unrung.by_window.find(window);
  if (it == unrung.by_window.end()) it = unrung.by_window.emplace(std::string(window), std::deque<UnrungClaims::Claim>{}).first;
  std::deque<UnrungClaims::Claim>& claims = it->second;
  while (!claims.empty() && now - claims.front().at >= kRingWithinMs) claims.pop_front();
  return claims;
}

std::int64_t now_millis(fw::App& app) { return static_cast<std::int64_t>(platform::unix_millis(services(app).clock->now())); }

}  // namespace

base::Result<Json> remind_claim(fw::App& app, const std::vector<std::string>& ids, std::string_view window) {
  auto path = settings_path(app.info());
  if (!path) return base::Error{kNoDataDirText};
  auto now = static_cast<std::int64_t>(platform::unix_millis(services(app).clock->now()));

  // Without the managed state (a test that does not register it) nothing is remembered.
  std::shared_ptr<UnwrittenClaims> unwritten = app.state<UnwrittenClaims>();
  std::unique_lock<std::mutex> lock;
  if (unwritten) lock = std::unique_lock(unwritten->mutex);
  ClaimOutcome outcome;
  auto claim = [&](const Json& settings) {
    Ledger ledger = ledger_of(settings);
    if (unwritten) {
      for (const auto& [key, at] : unwritten->ledger) ledger.emplace(key, at);
    }
    outcome = claim_keys(std::move(ledger), ids, now);
  };
  // Under the store's lock, which another running copy of the program claims under too, so each
  // reminder rings once. A file that is there but cannot be read is left as it is (its settings are
  // not lost to a claim), and the claim goes by what this run holds.
  bool claimed = false;
  base::Result<Json> written = update_store(app, *path, [&](std::optional<Json> current) {
    Json settings = std::move(current).value_or(Json::object());
    claim(settings);
    claimed = true;
    return with_ledger(std::move(settings), outcome.ledger);
  });
  if (!claimed) claim(Json::object());
  if (unwritten) unwritten->ledger = written ? Ledger{} : outcome.ledger;
  std::shared_ptr<UnrungClaims> unrung = app.state<UnrungClaims>();
  if (unrung && !window.empty() && !outcome.fresh.empty()) {
    std::lock_guard unrung_lock(unrung->mutex);
    std::deque<UnrungClaims::Claim>& claims = unrung_of(*unrung, window, now);
    for (const std::string& key : outcome.fresh) claims.push_back({key, now});
  }
  return Json{{"fresh", outcome.fresh}};
}

void note_rung(fw::App& app, std::string_view window) {
  std::shared_ptr<UnrungClaims> unrung = app.state<UnrungClaims>();
  if (!unrung) return;
  std::lock_guard lock(unrung->mutex);
  std::deque<UnrungClaims::Claim>& claims = unrung_of(*unrung, window, now_millis(app));
  if (!claims.empty()) claims.pop_front();
}

std::vector<std::string> give_back_unrung(fw::App& app, std::string_view window) {
  std::shared_ptr<UnrungClaims> unrung = app.state<UnrungClaims>();
  if (!unrung) return {};
  std::deque<UnrungClaims::Claim> claims;
  {
    std::lock_guard lock(unrung->mutex);
    claims = std::exchange(unrung_of(*unrung, window, now_millis(app)), {});
  }
  if (claims.empty()) return {};
  // Only the entries these claims made: a key that another claim has made since stays.
  auto forget = [&claims](Ledger& ledger) {
    bool changed = false;
    for (const UnrungClaims::Claim& c : claims) {
      auto it = ledger.find(c.key);
      if (it != ledger.end() && it->second == c.at) {
        ledger.erase(it);
        changed = true;
      }
    }
    return changed;
  };
  std::shared_ptr<UnwrittenClaims> unwritten = app.state<UnwrittenClaims>();
  std::unique_lock<std::mutex> lock;
  if (unwritten) {
    lock = std::unique_lock(unwritten->mutex);
    forget(unwritten->ledger);
  }
  if (auto path = settings_path(app.info())) {
    (void)update_store(
        app, *path,
        [&](std::optional<Json> current) {
          Json settings = std::move(current).value_or(Json::object());
          Ledger ledger = ledger_of(settings);
          if (!forget(ledger)) return settings;
          return with_ledger(std::move(settings), ledger);
        },
        true);
  }
  std::vector<std::string> keys;
  for (UnrungClaims::Claim& c : claims) keys.push_back(std::move(c.key));
  return keys;
}

Json show_notification(fw::App& app, const NotifyReq& req) {
  const std::string title = req.title.value_or(kNotificationTitle);
  const std::string body = req.body.value_or("");
  if (auto notifier = services(app).notifier) notifier->notify(title, body);
  return Json{{"ok", true}};
}

}  // namespace tq
