import { Arrow, ShortcutKeys } from './parts.jsx';

const LANGUAGES = [
  { value: 'da', title: 'Dansk', note: 'Ret dansk tekst' },
  { value: 'en', title: 'English', note: 'Correct English text' },
];

function Section({ title, text, children }) {
  return (
    <div class="settings-section">
      <div class="settings-heading">
        <strong>{title}</strong>
        <p>{text}</p>
      </div>
      {children}
    </div>
  );
}

// The mark repeats the state that the button itself tells assistive technology.
function Check() {
  return (
    <span class="language-check" aria-hidden="true">
      ✓
    </span>
  );
}

function AccessStatus({ accessChecking, accessGranted, onRequestAccess }) {
  if (accessChecking) {
    return (
      <div class="access-status">
        <span class="status-dot" />
        <strong>Kontrollerer adgang...</strong>
      </div>
    );
  }
  if (accessGranted) {
    return (
      <div class="access-status">
        <span class="status-dot active" />
        <strong>Mirvo har adgang</strong>
      </div>
    );
  }
  return (
    <>
      <div class="access-status">
        <span class="status-dot" />
        <strong>Mirvo mangler adgang</strong>
      </div>
      <button type="button" class="primary-button settings-access-button" onClick={onRequestAccess}>
        Giv Mirvo adgang
        <Arrow />
      </button>
    </>
  );
}

export function Settings({
  language,
  onChooseLanguage,
  autostartOn,
  autostartChecking,
  onToggleAutostart,
  accessChecking,
  accessGranted,
  onRequestAccess,
  reportMessage,
  onExportReport,
}) {
  return (
    <div class="settings-screen">
      <p class="eyebrow">INDSTILLINGER</p>
      <h1>
        Tilpas <span>Mirvo</span>
      </h1>
      <p class="intro">Vælg hvordan Mirvo skal hjælpe dig.</p>

      <Section title="Sprog" text="Vælg hvilket sprog Mirvo skal rette.">
        <div class="language-options">
          {LANGUAGES.map(({ value, title, note }) => {
            const selected = language === value;
            return (
              <button
                key={value}
                type="button"
                class={selected ? 'language-option selected' : 'language-option'}
                aria-pressed={selected ? 'true' : 'false'}
                onClick={() => onChooseLanguage(value)}
              >
                <span>
                  <strong>{title}</strong>
                  <small>{note}</small>
                </span>
                {selected && <Check />}
              </button>
            );
          })}
        </div>
      </Section>

      <Section title="Genvej" text="Brug genvejen, når du har markeret tekst.">
        <div class="shortcut-setting">
          <span>Mac</span>
          <div class="shortcuts">
            <ShortcutKeys keys={['⌘', 'Shift', 'R']} />
          </div>
        </div>
        <div class="shortcut-setting">
          <span>Windows</span>
          <div class="shortcuts">
            <ShortcutKeys keys={['Ctrl', 'Shift', 'R']} />
          </div>
        </div>
      </Section>

      <Section title="Start automatisk" text="Start Mirvo automatisk, når du logger ind på din computer.">
        <button
          type="button"
          class={autostartOn ? 'language-option selected' : 'language-option'}
          role="switch"
          aria-checked={autostartOn ? 'true' : 'false'}
          disabled={autostartChecking}
          onClick={onToggleAutostart}
        >
          <span>
            <strong>{autostartChecking ? 'Kontrollerer...' : 'Start Mirvo ved login'}</strong>
            <small>{autostartOn ? 'Slået til' : 'Slået fra'}</small>
          </span>
          {autostartOn && <Check />}
        </button>
      </Section>

      <Section title="Tilgængelighed" text="Tilladelse til at hente og indsætte markeret tekst.">
        <AccessStatus accessChecking={accessChecking} accessGranted={accessGranted} onRequestAccess={onRequestAccess} />
      </Section>

      <Section title="Fejlrapport" text="Eksporter tekniske oplysninger og Mirvo-loggen, hvis du oplever problemer.">
        <button type="button" class="language-option" onClick={onExportReport}>
          <span>
            <strong>Eksporter fejlrapport</strong>
            <small>Gemmes i mappen Downloads</small>
          </span>
          <Arrow />
        </button>
        {reportMessage && <p style={{ fontSize: '13px', opacity: 0.7, margin: '12px 0 0 0' }}>{reportMessage}</p>}
      </Section>
    </div>
  );
}

export function VersionLine({ version }) {
  if (!version) return null;
  return (
    <p style={{ textAlign: 'center', fontSize: '12px', opacity: 0.45, marginTop: '24px' }}>Mirvo version {version}</p>
  );
}
