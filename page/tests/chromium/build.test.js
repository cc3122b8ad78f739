// The native build compiles page/dist into the program: two builds of the same
// sources must give the same files, byte for byte, and nothing may point
// outside the page's own files.

import { afterAll, describe, expect, it } from 'vitest';
import { mkdtemp, readFile, readdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';

const PAGE_DIR = resolve(fileURLToPath(new URL('../..', import.meta.url)));
const dirs = [];

async function buildOnce() {
  const outDir = await mkdtemp(join(tmpdir(), 'mirvo-page-build-'));
  dirs.push(outDir);
  await build({
    root: PAGE_DIR,
    configFile: join(PAGE_DIR, 'vite.config.js'),
    logLevel: 'error',
    build: { outDir, emptyOutDir: true },
  });
  const files = {};
  for (const entry of await readdir(outDir, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile()) continue;
    const path = join(entry.parentPath, entry.name).slice(outDir.length + 1);
    files[path] = await readFile(join(outDir, path));
  }
  return files;
}

afterAll(async () => {
  for (const dir of dirs) await rm(dir, { recursive: true, force: true });
});

describe('page build', () => {
  it('is reproducible, hashed and self-contained', async () => {
    const first = await buildOnce();
    const second = await buildOnce();
    expect(Object.keys(second).sort()).toEqual(Object.keys(first).sort());
    for (const [path, bytes] of Object.entries(first)) expect(second[path].equals(bytes)).toBe(true);

    const names = Object.keys(first).sort();
    expect(names).toContain('index.html');
    const assets = names.filter((n) => n !== 'index.html');
    expect(assets.length).toBeGreaterThanOrEqual(4);
    for (const name of assets) expect(name).toMatch(/^assets\/[\w.]+-[\w-]{8}\.(js|css|png|svg)$/);

    const html = first['index.html'].toString('utf8');
    expect(html).toContain('<html lang="da">');
    expect(html).toContain('<div id="root"></div>');
    expect(html).toMatch(/<script type="module"[^>]*src="\.\/assets\//);
    for (const file of ['index.html', ...assets.filter((n) => /\.(js|css)$/.test(n))]) {
      expect(first[file].toString('utf8')).not.toMatch(/https?:\/\/(?!www\.w3\.org)/);
    }
  });
});
