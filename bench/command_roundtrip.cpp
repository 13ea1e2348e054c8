// Benchmark: the round trip of a trivial command (`app_version`) from a page, through the framework's
// page global, the command channel and the host's dispatcher, against a bare WebKitGTK script-message
// handler that echoes the message, in one run. Both pages live in the same event loop and take turns,
// one round of calls each, so that load from elsewhere on the machine falls on both alike. Prints the
// median time per call of each side and their ratio; asserts nothing. Needs a display (Xvfb is fine).
//
//   build/bench/command_roundtrip [calls per round] [rounds] [bench|main]
//
// `bench` (the default) calls from a page of the benchmark's own. `main` runs the application as the
// executable starts it (its data folder is the environment's: give it an empty HOME) and calls
// `window.api.appVersion()` from the real main page, with all of its scripts, once that has loaded.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "main/commands/dispatch.hpp"
#include "main/startup/app_context.hpp"
#include "measured_app.hpp"

namespace {

int g_calls = 2000;
int g_rounds = 7;

// `runRound()`, which makes one round of calls and reports microseconds per call.
std::string round_script(const std::string& call, const std::string& report) {
  std::ostringstream js;
  js << "window.runRound = async function () {\n"
     << "  const call = " << call << ";\n"
     << "  const report = " << report << ";\n"
     << "  const t0 = performance.now();\n"
     << "  for (let i = 0; i < " << g_calls << "; i++) await call();\n"
     << "  report(String((performance.now() - t0) * 1000 / " << g_calls << "));\n"
     << "};\n";
  return js.str();
}

// The page of the benchmark's own: the round, and "ready" reported once loaded.
std::string page_html(const std::string& call, const std::string& report) {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>bench<script>\n" +
         round_script(call, report) + "(" + report + ")('ready');\n</script></body></html>";
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Takes turns: bare round, app round, ...; the first pair is a warm-up.
struct Turns {
  fw::App* app = nullptr;
  std::string label = "main";
  WebKitWebView* bare_view = nullptr;
  int ready = 0;
  int step = 0;
  std::vector<double> bare, ours;

  void next() {
    if (step == 2 * (g_rounds + 1)) {
      double b = median(bare), o = median(ours);
      std::printf("bare WebKitGTK echo:     %8.1f us per call (median of %d rounds of %d)\n", b, g_rounds, g_calls);
      std::printf("app_version via the app: %8.1f us per call (median of %d rounds of %d)\n", o, g_rounds, g_calls);
      std::printf("ratio app / bare:        %8.2f\n", b > 0 ? o / b : 0.0);
      std::fflush(stdout);
      app->exit(0);
      return;
    }
    if (step % 2 == 0) {
      webkit_web_view_evaluate_javascript(bare_view, "runRound()", -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    } else if (fw::Window* w = app->window(label)) {
      w->eval("runRound()");
    }
  }
  void report(bool from_bare, const std::string& text) {
    if (text == "ready") {
      if (++ready == 2) next();
      return;
    }
    if (step >= 2) (from_bare ? bare : ours).push_back(std::atof(text.c_str()));
    ++step;
    next();
  }
};

Turns g_turns;

gboolean on_echo(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

// A side's report: `bare` (non-zero) for the bare window's, else the application's.
gboolean on_report(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer bare) {
  char* text = jsc_value_to_string(value);
  std::string s = text ? text : "";
  g_free(text);
  webkit_script_message_reply_return_value(reply, value);
  g_turns.report(bare != nullptr, s);
  return TRUE;
}

// The web view of the one toplevel window there is (the main window, before the bare one opens).
WebKitWebView* only_view() {
  GList* toplevels = gtk_window_list_toplevels();
  WebKitWebView* found = nullptr;
  for (GList* l = toplevels; l && !found; l = l->next) {
    GtkWidget* child = GTK_IS_BIN(l->data) ? gtk_bin_get_child(GTK_BIN(l->data)) : nullptr;
    if (child && WEBKIT_IS_WEB_VIEW(child)) found = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(toplevels);
  return found;
}

// The bare side: a plain window and web view with an echoing handler, none of the application's parts.
void open_bare_window() {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "echo", nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "report", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::echo", G_CALLBACK(on_echo), nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::report", G_CALLBACK(on_report), GINT_TO_POINTER(1));
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 460, 720);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  const std::string message = R"({"cmd":"app_version","args":{}})";
  std::string html = page_html("() => window.webkit.messageHandlers.echo.postMessage('" + message + "')",
                               "(t) => window.webkit.messageHandlers.report.postMessage(t)");
  webkit_web_view_load_html(view, html.c_str(), "http://bench.invalid/");
  g_turns.bare_view = view;
}

// The application's page, served by its page scheme.
class BenchPage final : public fw::AssetSource {
 public:
  explicit BenchPage(std::string html) : html_(std::move(html)) {}
  std::optional<fw::Bytes> get(std::string_view key) const override {
    if (key != "/bench/roundtrip.html") return std::nullopt;
    return fw::Bytes(html_.begin(), html_.end());
  }
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> iterate() const override { return {}; }
  std::vector<std::string> digests(std::string_view) const override { return {}; }

 private:
  std::string html_;
};

}  // namespace

// The real main page: the report goes through a message handler the benchmark adds to its view, so
// that the application's commands and their grants are those of the shipped program.
int run_on_main_page() {
  return bench::run_app([](fw::App& app, fw::Window& main) {
    g_turns.app = &app;
    g_turns.label = main.label();
    bench::when_loaded(main, [&main] {
      WebKitWebView* view = only_view();
      if (!view) {
        std::fprintf(stderr, "the main window has no web view\n");
        g_turns.app->exit(1);
        return;
      }
      WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
      webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "benchReport", nullptr);
      g_signal_connect(ucm, "script-message-with-reply-received::benchReport", G_CALLBACK(on_report), nullptr);
      main.eval(round_script("() => window.api.appVersion()",
                             "(t) => window.webkit.messageHandlers.benchReport.postMessage(t)") +
                "window.webkit.messageHandlers.benchReport.postMessage('ready');");
      open_bare_window();
    });
  });
}

int main(int argc, char** argv) {
  if (argc > 1) g_calls = std::max(1, std::atoi(argv[1]));
  if (argc > 2) g_rounds = std::max(1, std::atoi(argv[2]));
  if (argc > 3 && std::string(argv[3]) == "main") return run_on_main_page();

  fw::RunContext context;
  context.info = {"岚舟格桌面版", "1.0.0", "com.tavmo.desktop"};
  context.assets = std::make_shared<BenchPage>(page_html(
      "() => window.__TQ_HOST__.invoke('app_version')", "(t) => window.__TQ_HOST__.invoke('bench_report', { t })"));
  context.names = tq::app_names();
  // The core adds the framework's page global by itself.

  fw::Builder builder;
  builder
      .setup([](fw::App& app) -> base::Status {
        g_turns.app = &app;
        base::Result<fw::Window*> w = app.create_window(
            fw::WindowBuilder("main", "bench/roundtrip.html").title("bench").inner_size(460, 720).options());
        if (!w) return base::Error{w.error()};
        open_bare_window();
        return base::Status::success();
      })
      .invoke_handler([](fw::App& app, fw::Invocation& inv) {
        if (inv.cmd != "bench_report") return tq::dispatch_command(app, inv);
        inv.responder->resolve(nullptr);
        g_turns.report(false, inv.args.value("t", std::string()));
        return true;
      });
  base::Error error = builder.run(std::move(context));
  std::fprintf(stderr, "running the application failed: %s\n", error.message.c_str());
  return 1;
}
