#!/usr/bin/env node
// Mutation check of the run controller's cancellation points: takes away each
// cancel check of src/runController.js on its own, runs the unit tests against
// that copy and reports whether some test failed. A cancellation point is a
// bare `check();` line, which the mutant deletes, or a call of the run's step
// helper, which the mutant marks so that the helper skips its check for that
// call alone. A point whose removal leaves every test green is not proven by
// any test, unless nothing is awaited between it and the check before it (or
// the cancellable wait's own look at the flag): no Stop can arrive in between,
// so no test can tell the two apart, and such a point survives by nature.
//
//   node tests/mutate-cancel-checks.mjs [test file ...]
//
// Without test files the whole unit project runs. The work happens in a
// temporary copy of the page, so the worktree is never touched. Exits 1 when
// a removal survives.

import { spawnSync } from 'node:child_process';
import { cpSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const page = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const target = 'src/runController.js';
const testFiles = process.argv.slice(2);

// The copy stands where the page does, beside the repository's own tests folder
// (the recorded clipboard contents some page tests read).
const root = mkdtempSync(join(tmpdir(), 'mirvo-mutants-'));
const work = join(root, 'page');
symlinkSync(join(page, '..', 'tests'), join(root, 'tests'), 'dir');
for (const entry of ['src', 'tests', 'package.json', 'vite.config.js', 'vitest.config.js', 'index.html']) {
  cpSync(join(page, entry), join(work, entry), { recursive: true });
}
symlinkSync(join(page, 'node_modules'), join(work, 'node_modules'), 'dir');

function runTests() {
  const report = join(work, 'report.json');
  const vitest = join(page, 'node_modules', '.bin', 'vitest');
  const result = spawnSync(
    vitest,
    ['run', '--project', 'unit', '--reporter=json', `--outputFile=${report}`, ...testFiles],
    { cwd: work, encoding: 'utf8' },
  );
  let failed = [];
  try {
    const json = JSON.parse(readFileSync(report, 'utf8'));
    failed = json.testResults.flatMap((file) =>
      file.assertionResults.filter((t) => t.status === 'failed').map((t) => t.fullName),
    );
    if (failed.length === 0 && json.numFailedTestSuites > 0) failed = ['(a test file failed to run)'];
  } catch {
    failed = [`(no report; vitest exited ${result.status})`];
  }
  rmSync(report, { force: true });
  return { ok: result.status === 0, failed };
}

const isCheck = (line) => /^\s*check\(\);\s*$/.test(line);
const STEP_CALL = /\bstep\(\{/;
const SKIP = 'mutantSkipsCheck';

// Names a point by its step call, or a bare check by the nearest line of code
// above it.
function where(lines, index) {
  const shorten = (text) => (text.length > 70 ? `${text.slice(0, 67)}...` : text);
  if (!isCheck(lines[index])) return shorten(lines[index].trim());
  for (let i = index - 1; i >= 0; i--) {
    const text = lines[i].trim();
    if (text && !text.startsWith('//')) return `after  ${shorten(text)}`;
  }
  return 'after  (start of file)';
}

const original = readFileSync(join(page, target), 'utf8');
const lines = original.split('\n');

// The step helper: from `function step(` to the closing brace at its indent.
// A plain function, so its check can read the call's options as arguments[0].
const helperStart = lines.findIndex((line) => /^\s*(async\s+)?function step\(/.test(line));
const indent = helperStart < 0 ? '' : (lines[helperStart].match(/^\s*/)?.[0] ?? '');
const helperEnd = lines.findIndex((line, i) => i > helperStart && line === `${indent}}`);
const inHelper = (i) => i >= helperStart && i <= helperEnd;
const helperCheck = lines.findIndex((line, i) => inHelper(i) && isCheck(line));
if (helperStart < 0 || helperEnd < 0 || lines.filter((line, i) => inHelper(i) && isCheck(line)).length !== 1) {
  console.error(`No step helper with exactly one \`check();\` line found in ${target}`);
  rmSync(root, { recursive: true, force: true });
  process.exit(2);
}

const otherCall = lines.findIndex((line, i) => !inHelper(i) && /\bstep\((?!\{)/.test(line));
if (otherCall >= 0) {
  console.error(`line ${otherCall + 1}: a step call whose options are not written out as \`step({\``);
  rmSync(root, { recursive: true, force: true });
  process.exit(2);
}

const points = lines.flatMap((line, i) => (!inHelper(i) && (isCheck(line) || STEP_CALL.test(line)) ? [i] : []));

// The source with the point at `index` taken away.
function mutant(index) {
  if (isCheck(lines[index])) return lines.filter((_, i) => i !== index).join('\n');
  return lines
    .map((line, i) => {
      if (i === index) return line.replace(STEP_CALL, `step({ ${SKIP}: true, `);
      if (i === helperCheck) return line.replace('check();', `if (!arguments[0]?.${SKIP}) check();`);
      return line;
    })
    .join('\n');
}

let survivors = 0;
try {
  const baseline = runTests();
  if (!baseline.ok) {
    console.error('The unit tests fail without any mutation:', baseline.failed);
    process.exit(2);
  }
  console.log(`${points.length} cancellation points in ${target}\n`);
  for (const index of points) {
    writeFileSync(join(work, target), mutant(index));
    const { ok, failed } = runTests();
    if (ok) survivors += 1;
    const verdict = ok ? 'SURVIVED' : `killed by ${failed.length} test(s)`;
    console.log(`line ${String(index + 1).padStart(3)}  ${where(lines, index)}\n          ${verdict}`);
    for (const name of failed.slice(0, 3)) console.log(`            - ${name}`);
  }
} finally {
  rmSync(root, { recursive: true, force: true });
}
console.log(`\n${points.length - survivors} of ${points.length} removals caught, ${survivors} survived`);
process.exit(survivors ? 1 : 0);
