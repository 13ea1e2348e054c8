#include "main/startup/app_main.hpp"

#include <cstdio>
#include <utility>

#include "app_config.gen.hpp"
#include "main/commands/dispatch.hpp"
#include "main/reminders/ledger.hpp"
#include "main/reminders/sounds.hpp"
#include "main/stores/stores.hpp"
#include "main/widget/widget_store.hpp"
#include "main/windows/page_ends.hpp"
#include "main/windows/tray.hpp"
#include "platform/folders.hpp"
#include "main/startup/plugins.hpp"

namespace tq {

void ShowRequests::request() {
  std::lock_guard lock(mu_);
  if (!app_) {
    pending_ = true;
    return;
  }
  fw::App* app = app_;
  app->run_on_main([app] { show_main_window(*app); });
}

void ShowRequests::attach(fw::App& app) {
  bool pending = false;
  {
    std::lock_guard lock(mu_);
    app_ = &app;
    pending = std::exchange(pending_, false);
  }
  if (pending) show_main_window(app);
}

void finish_before_exit(fw::App& app) {
  if (std::shared_ptr<WidgetStoreState> state = widget_store_state(app)) state->flush(app);
  if (std::shared_ptr<platform::Services> s = app.state<platform::Services>(); s && s->notifier) {
    s->notifier->wait_sent(kExitNotificationWait);
  }
}

void tidy_data_dir(const fw::App& app) {
  tidy_stores(app);
  tidy_sounds_dir(app);
}

base::Status setup_app(fw::App& app, QuitFlag quitting) {
  tidy_data_dir(app);
  if (base::Status s = build_main_window(app, quitting); !s) return s;
  if (base::Status s = build_tray(app); !s) return s;
  if (std::shared_ptr<ShowRequests> requests = app.state<ShowRequests>()) requests->attach(app);
  return base::Status::success();
}

int app_main(Startup s) {
  // 1. The web engine must be there before anything else exists.
  if (!s.ensure_webview2_runtime()) return 0;
  // Without a data folder no window can be given its stores: say so and end.
  bool have_data_dir = s.data_dir_available ? s.data_dir_available() : platform::user_data_dir().has_value();
  if (!have_data_dir) {
    if (s.message_box) s.message_box(kNoDataDirText);
    return 0;
  }

  // A start for a data folder that a running copy has: that copy shows its main window instead.
  auto show_requests = std::make_shared<ShowRequests>();
  auto on_show = [show_requests] { show_requests->request(); };
  if (!s.claim_instance) {
    s.claim_instance = [](std::function<void()> on_show) -> base::Result<platform::InstanceClaim> {
      std::optional<std::filesystem::path> data = platform::user_data_dir();
      if (!data) return base::Error{kNoDataDirText};
      return platform::claim_instance(*data / config::kIdentifier, std::move(on_show));
    };
  }
  base::Result<platform::InstanceClaim> claim = s.claim_instance(on_show);
  if (claim && claim->handed_over) return 0;
  if (!claim) std::fprintf(stderr, "running without a hand-over from later starts: %s\n", claim.error().c_str());
  if (claim) show_requests->keep(std::move(claim->listener));

  // 2. The quit flag, shared by the managed state, the set-up step and the main window's close handler.
  QuitFlag quitting = std::make_shared<std::atomic<bool>>(false);

  // 3. The application object.
  fw::Builder builder;
  auto setup = s.setup ? s.setup : setup_app;
  builder.plugin(notification_plugin(config::kProductName))
      .plugin(dialog_plugin())
      .manage(std::make_shared<AppState>(AppState{quitting}))
      .manage(system_services())
      .manage(std::make_shared<UnwrittenClaims>())
      .manage(std::make_shared<UnrungClaims>())
      .manage(std::make_shared<PageEnds>())
      .manage(std::make_shared<WidgetStoreState>())
      .manage(std::make_shared<ReminderPromptState>())
      .manage(show_requests)
      .setup([setup, quitting](fw::App& app) { return setup(app, quitting); })
      .invoke_handler(dispatch_command)
      .on_exit(finish_before_exit)
      .automation(s.automation);

  // 4. The context, built on a thread of its own.
  std::optional<AppContext> context;
  PageFiles files = s.page_files();
  base::Status started;
  bool built = false;
  try {
    started = s.run_thread(kContextThreadStack, [&] { context = s.build_context(std::move(files)); });
    built = context.has_value();
  } catch (...) {
    built = false;  // the context aborted
  }
  if (!started) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", started.error().c_str());
    return 101;
  }
  if (!built) {
    std::fprintf(stderr, "creating the application context failed\n");
    return 101;
  }

  // 5. Run. From here the event loop owns the main thread; run comes back only with an error.
  base::Error error = s.run(builder, to_run_context(std::move(*context)));
  std::fprintf(stderr, "error while running the application: %s\n", error.message.c_str());
  return 101;
}

}  // namespace tq
