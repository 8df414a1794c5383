// The command line built to wasm and run by node: headless runs and replays behave as natively.
// A replay recorded natively may end with another trace in wasm (the maths libraries differ);
// that must be reported as a mismatch, as between any two builds.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { root } from './harness.mjs';

const wasmCli = join(root, 'build/emscripten/inkmarch.js');
const nativeCli = join(root, 'build/ci/inkmarch');
const dir = mkdtempSync(join(tmpdir(), 'inkmarch-node-'));
after(() => rmSync(dir, { recursive: true, force: true }));
// Runs never touch the user's own save.
const env = { ...process.env, XDG_DATA_HOME: join(dir, 'data') };

function run(cmd, args) {
  const r = spawnSync(cmd, args, { encoding: 'utf8', env, timeout: 120000 });
  const summary = /trace ([0-9a-f]{16}) \((\d+) events\)/.exec(r.stdout);
  return { code: r.status, out: r.stdout, err: r.stderr, hash: summary?.[1], events: Number(summary?.[2]) };
}
const wasm = (...args) => run(process.execPath, [wasmCli, ...args]);

test('a headless run in wasm plays the game and is the same run every time', () => {
  const a = wasm('sim', '--seconds', '12', '--autoplay', '--seed', '4');
  assert.equal(a.code, 0, a.err);
  assert.ok(a.events > 20, `the bot played: ${a.out}`);
  assert.equal(wasm('sim', '--seconds', '12', '--autoplay', '--seed', '4').hash, a.hash);
});

test('a replay recorded in wasm replays in wasm; one that ends otherwise is reported', () => {
  const file = join(dir, 'wasm.replay.json');
  const recorded = wasm('sim', '--seconds', '8', '--autoplay', '--seed', '2', '--record', file);
  assert.equal(recorded.code, 0, recorded.err);
  const replayed = wasm('sim', '--replay', file);
  assert.equal(replayed.code, 0, replayed.err);
  assert.equal(replayed.hash, recorded.hash);

  const doc = JSON.parse(readFileSync(file, 'utf8'));
  doc.traceHash = doc.traceHash.replace(/^./, (c) => (c === '0' ? '1' : '0'));
  const tampered = join(dir, 'tampered.replay.json');
  writeFileSync(tampered, JSON.stringify(doc));
  const mismatch = wasm('sim', '--replay', tampered);
  assert.equal(mismatch.code, 3);
  assert.match(mismatch.err, /another trace than the recording's/);
});

test('a replay recorded natively is played in wasm and any difference is reported',
  { skip: existsSync(nativeCli) ? false : 'no native build in build/ci' }, () => {
    const file = join(dir, 'native.replay.json');
    const recorded = run(nativeCli, ['sim', '--seconds', '8', '--autoplay', '--seed', '2', '--record', file]);
    assert.equal(recorded.code, 0, recorded.err);
    const replayed = wasm('sim', '--replay', file);
    assert.ok(replayed.hash, replayed.out + replayed.err);
    if (replayed.hash === recorded.hash) {
      assert.equal(replayed.code, 0, replayed.err);
    } else {
      assert.equal(replayed.code, 3, replayed.err);
      assert.match(replayed.err, /another trace than the recording's/);
    }
  });
