// Reference screenshots of the page: each view and state drawn by Chromium at the
// window's size is compared with a committed PNG in tests/chromium/screenshots/.
//
// `npm run screenshots:update` draws them anew and writes the references instead of
// comparing (after an intended change of the look; review the PNGs before committing).
//
// The same pixels on every machine: Chromium gets a font configuration of its own
// that holds only the page's typeface (Debian's fonts-inter) and DejaVu Sans
// (fonts-dejavu-core) for the marks Inter lacks, greyscale antialiasing without
// hinting, and an sRGB colour profile. Fonts or settings of the machine play no part.

import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import pixelmatch from 'pixelmatch';
import { PNG } from 'pngjs';

const PAGE_DIR = resolve(fileURLToPath(new URL('../..', import.meta.url)));
export const REFERENCES = join(PAGE_DIR, 'tests/chromium/screenshots');
export const RESULTS = join(PAGE_DIR, 'test-results');
export const UPDATING = process.env.MIRVO_UPDATE_SCREENSHOTS === '1';

export const FONT_DIRS = ['/usr/share/fonts/opentype/inter', '/usr/share/fonts/truetype/dejavu'];
// The families that may draw text: anything else means the font set-up leaked.
export const FONT_FAMILIES = ['Inter', 'DejaVu Sans'];

// Per-pixel colour distance (0 to 1, YIQ) below which two pixels count as equal,
// and how many unequal pixels a view may have. Antialiased glyph edges that
// moved by a fraction of a pixel are not counted at all.
const THRESHOLD = 0.02;
const MAX_DIFFERENT_PIXELS = 25;

export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--font-render-hinting=none',
  '--force-color-profile=srgb',
  '--disable-lcd-text',
];

// Writes a fontconfig file into `dir` and returns the environment that points
// Chromium at it.
export function fontEnvironment(dir) {
  const conf = join(dir, 'fonts.conf');
  writeFileSync(
    conf,
    `<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
${FONT_DIRS.map((d) => `  <dir>${d}</dir>`).join('\n')}
  <cachedir>${join(dir, 'cache')}</cachedir>
  <alias><family>sans-serif</family><prefer><family>DejaVu Sans</family></prefer></alias>
  <match target="font">
    <edit name="antialias" mode="assign"><bool>true</bool></edit>
    <edit name="hinting" mode="assign"><bool>false</bool></edit>
    <edit name="hintstyle" mode="assign"><const>hintnone</const></edit>
    <edit name="rgba" mode="assign"><const>none</const></edit>
    <edit name="embeddedbitmap" mode="assign"><bool>false</bool></edit>
  </match>
</fontconfig>
`,
  );
  const env = { ...process.env, FONTCONFIG_FILE: conf };
  delete env.FONTCONFIG_PATH;
  return env;
}

// The pixels of a screenshot: at(x, y) is [red, green, blue].
export function pixels(buffer) {
  const png = PNG.sync.read(buffer);
  return {
    width: png.width,
    height: png.height,
    at(x, y) {
      const i = (y * png.width + x) * 4;
      return [png.data[i], png.data[i + 1], png.data[i + 2]];
    },
  };
}

// The browser that drew the references is written down beside them: a new
// Chromium may draw text a little differently, and then the message says so.
const DRAWN_WITH = join(REFERENCES, 'drawn-with.txt');

export function browserVersion(executable) {
  const text = execFileSync(executable, ['--version'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  return text.trim().split(/\s+/).slice(0, 2).join(' ');
}

function browserChange(browser) {
  const drawnWith = existsSync(DRAWN_WITH) ? readFileSync(DRAWN_WITH, 'utf8').trim() : 'an unknown browser';
  return drawnWith === browser
    ? ''
    : ` The references were drawn with ${drawnWith}, this is ${browser}: if only the browser changed, ` +
        'check the new renders and refresh them with `npm run screenshots:update`.';
}

// Compares a screenshot (PNG bytes) drawn by `browser` with the reference `name`,
// or writes it as the reference while updating. Returns null when they match, else
// a message; the new render and a picture of the differences are left in
// test-results/.
export function compareWithReference(name, buffer, browser) {
  const reference = join(REFERENCES, `${name}.png`);
  if (UPDATING) {
    mkdirSync(REFERENCES, { recursive: true });
    writeFileSync(reference, buffer);
    writeFileSync(DRAWN_WITH, `${browser}\n`);
    return null;
  }
  mkdirSync(RESULTS, { recursive: true });
  const actualFile = join(RESULTS, `${name}.png`);
  writeFileSync(actualFile, buffer);
  if (!existsSync(reference)) {
    return `no reference screenshot ${name}.png: draw it with \`npm run screenshots:update\``;
  }
  const expected = PNG.sync.read(readFileSync(reference));
  const actual = PNG.sync.read(buffer);
  if (expected.width !== actual.width || expected.height !== actual.height) {
    return `${name}: ${actual.width}×${actual.height} drawn, the reference is ${expected.width}×${expected.height} (see ${actualFile}).${browserChange(browser)}`;
  }
  const diff = new PNG({ width: actual.width, height: actual.height });
  const different = pixelmatch(expected.data, actual.data, diff.data, actual.width, actual.height, {
    threshold: THRESHOLD,
  });
  if (different <= MAX_DIFFERENT_PIXELS) return null;
  const diffFile = join(RESULTS, `${name}.diff.png`);
  writeFileSync(diffFile, PNG.sync.write(diff));
  return `${name}: ${different} pixels differ from the reference (at most ${MAX_DIFFERENT_PIXELS}); see ${actualFile} and ${diffFile}.${browserChange(browser)}`;
}
