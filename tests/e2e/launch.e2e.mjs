// Launching the app through WebKitWebDriver when the driver's port is taken:
// scenario files start side by side, and the port handed to a driver may be
// bound by another program (another file's driver) before the driver binds it.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { descendants, listensAlone, sandbox } from './support.mjs';

// Hands out `first` for the sandbox's first driver start, then what it would have asked for.
function handOut(box, first, chosen) {
  const usual = box.choosePort;
  let calls = 0;
  box.choosePort = async () => {
    const port = calls++ === 0 ? first : await usual();
    chosen.push(port);
    return port;
  };
}

describe('Launching the app', function () {
  let boxes = [];
  let impostor;
  let impostorPort;
  let sessionRequests = 0;

  before(async function () {
    // Answers WebDriver's status as a ready driver would, and refuses the rest.
    impostor = createServer((request, response) => {
      if (request.url === '/status') {
        response.writeHead(200, { 'content-type': 'application/json' });
        response.end(JSON.stringify({ value: { ready: true, message: 'someone else' } }));
        return;
      }
      if (request.url === '/session') sessionRequests++;
      response.writeHead(500, { 'content-type': 'application/json' });
      response.end(JSON.stringify({ value: { error: 'session not created', message: 'not this driver' } }));
    });
    await new Promise((done) => impostor.listen(0, '127.0.0.1', done));
    impostorPort = impostor.address().port;
  });

  after(async function () {
    for (const box of boxes.splice(0)) await box.close();
    await new Promise((done) => impostor?.close(done) ?? done());
  });

  it('gives two launches handed the same port at one instant a driver each', async function () {
    const [one, two] = await Promise.all([sandbox('launch-one'), sandbox('launch-two')]);
    boxes.push(one, two);
    const chosen = [];
    // A port that is free now: one driver binds it, the other cannot.
    const probe = createServer();
    await new Promise((done) => probe.listen(0, '127.0.0.1', done));
    const shared = probe.address().port;
    await new Promise((done) => probe.close(done));
    handOut(one, shared, chosen);
    handOut(two, shared, chosen);

    // Both launches end before anything is checked, so none outlives the test.
    const launched = await Promise.allSettled([one.launch(), two.launch()]);
    for (const { reason } of launched) if (reason) throw reason;
    const apps = launched.map(({ value }) => value);

    assert.ok(chosen.length >= 3, `the driver that lost the port started again elsewhere (ports: ${chosen})`);
    assert.notEqual(apps[0].driverProcess.pid, apps[1].driverProcess.pid);
    for (const app of apps) {
      assert.equal(app.driverProcess.exitCode, null, 'the session\'s driver is running');
      assert.ok(listensAlone(app.driverProcess.pid, app.browser.options.port), `driver ${app.driverProcess.pid} holds port ${app.browser.options.port}`);
      // The app runs under the sandbox's own driver and shows its window on the sandbox's own display.
      assert.ok(app.appPid(), `an app under driver ${app.driverProcess.pid} (its processes: ${descendants(app.driverProcess.pid)})`);
      await app.windowId();
      assert.equal(await app.run('return typeof window.__QUENLOW__.invoke;'), 'function');
    }
  });

  it('fails after a bounded number of starts, naming why the driver could not start', async function () {
    const box = await sandbox('launch-no-port');
    boxes.push(box);
    box.choosePort = async () => impostorPort;

    await assert.rejects(box.launch(), (error) => {
      assert.match(error.message, /WebKitWebDriver did not start in \d+ attempts/);
      assert.match(error.message, new RegExp(`port ${impostorPort}: .*Unable to listen`));
      return true;
    });
    assert.equal(sessionRequests, 0, 'no session was asked of the other program');
  });
});
