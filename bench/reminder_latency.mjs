#!/usr/bin/env node
// Reminder latency, in one run against the local stand-in service: 20 to-dos fall due one after
// another while the main window is closed to the tray, and each one's delay is measured from the moment
// the stand-in's clock reaches its reminder time to the moment its notification reaches the session's
// notification server. The reminders fall due at uneven gaps (3 to 33 s), so they meet the page's
// 30-second poll at every phase. After each notification the modal is closed and the window closed to
// the tray again, so that every reminder finds the window hidden. Prints the median and the maximum
// against the target of one poll period plus 2 s, and any reminder lost or rung twice.
//
//   TQ_BUILD_DIR=/path/to/build node bench/reminder_latency.mjs
//
// Builds nothing: run scripts/build first. The stand-in listens at the service address the executable
// was built with. Settings (environment):
//   TQ_BUILD_DIR     build folder holding tavmo-desktop (default: build/)
//   TQ_E2E_DISPLAYS  X display numbers to use (default 100-199)
//   BENCH_REMINDERS  how many reminders (default 20)
import { MAIN_TITLE, sleep, startApp, waitFor } from '../tests/e2e/harness.mjs';
import { addTodos, rememberedLogin, startBuiltStandIn } from '../tests/e2e/session.mjs';
import { formatTime } from '../tests/service/seed.mjs';
import { median, positiveInt } from './measure.mjs';

const POLL_MS = 30_000;
const TARGET_MS = POLL_MS + 2000;
const count = positiveInt('BENCH_REMINDERS', 20);

// The gap before reminder i falls due: spread over 3 to 33 s, the same in every run.
const gapMs = (i) => 3000 + ((i * 7919) % 31) * 1000;

async function main() {
  const service = await startBuiltStandIn();
  let app;
  try {
    service.control.reset();
    for (const m of service.state.memos) m.status = 'done'; // the demo's own reminders stay quiet
    // The reminders, a minute apart, starting an hour after the stand-in's present.
    const MINUTE = 60_000;
    const base = Math.ceil((service.control.now() + 60 * MINUTE) / MINUTE) * MINUTE;
    const todos = Array.from({ length: count }, (_, i) => ({ title: `延迟测量 ${i + 1}`, remind: formatTime(base + i * MINUTE, false) }));
    await addTodos(service, todos);
    app = await startApp({ notifications: true, stores: rememberedLogin(service).stores });
    await waitFor(() => app.driver.execute(() => document.querySelectorAll('#todo-list .item').length), { what: 'the list' });
    const win = await app.display.window(MAIN_TITLE);
    const hide = async () => {
      await app.display.requestClose(win);
      await waitFor(async () => !(await app.display.isMapped(win)), { what: 'the window hidden' });
    };
    await hide();
    console.log(`${count} reminders, the main window hidden; poll period ${POLL_MS / 1000} s`);

    const dueAt = [];
    for (let i = 0; i < count; i++) {
      await sleep(gapMs(i));
      service.control.setClock(todos[i].remind);
      dueAt.push(Date.now());
      const n = await waitFor(() => app.notifications.received().find((x) => x.body === todos[i].title),
        { what: `the notification of ${todos[i].title}`, timeout: 3 * POLL_MS });
      console.log(`  ${todos[i].title}: ${((n.at - dueAt[i]) / 1000).toFixed(2)} s`);
      // Back to the tray, with the modal closed, for the next one.
      await app.driver.execute(() => document.getElementById('rm-overlay')?.remove());
      if (await app.display.isMapped(win)) await hide();
    }
    await sleep(POLL_MS + 2000); // a doubled ring would come by now

    const got = app.notifications.received();
    const delays = [];
    const problems = [];
    todos.forEach((t, i) => {
      const mine = got.filter((n) => n.body === t.title);
      if (mine.length !== 1) problems.push(`${t.title}: ${mine.length} notifications`);
      if (mine.length) delays.push(mine[0].at - dueAt[i]);
    });
    const strangers = got.filter((n) => !todos.some((t) => t.title === n.body));
    for (const n of strangers) problems.push(`unexpected notification: ${n.body}`);

    const med = median(delays);
    const max = Math.max(...delays);
    console.log('');
    console.log(`delay from falling due to the notification, ${delays.length} reminders`);
    console.log(`  median   ${(med / 1000).toFixed(2)} s`);
    console.log(`  maximum  ${(max / 1000).toFixed(2)} s   (${(max / TARGET_MS).toFixed(2)} of the target ${TARGET_MS / 1000} s)`);
    console.log(`  lost or doubled: ${problems.length ? problems.join('; ') : 'none'}`);
    console.log(max <= TARGET_MS && !problems.length ? 'target met' : 'TARGET MISSED');
    process.exitCode = max <= TARGET_MS && !problems.length ? 0 : 1;
  } finally {
    await app?.stop();
    await service.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
