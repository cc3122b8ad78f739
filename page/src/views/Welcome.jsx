import { useEffect, useRef } from 'preact/hooks';
import { Arrow, ShortcutKeys } from './parts.jsx';

function StepOne({ heading, onNext }) {
  return (
    <>
      <p class="eyebrow">KOM GODT I GANG</p>
      <h1 ref={heading} tabIndex={-1}>
        Velkommen til <span>Mirvo</span>
      </h1>
      <p class="intro">Få hjælp til stavning, lige dér hvor du skriver.</p>
      <div class="steps">
        <div class="step">
          <span class="step-number">01</span>
          <div>
            <strong>Markér teksten</strong>
            <p>Markér den tekst, du gerne vil have rettet.</p>
          </div>
        </div>
        <div class="step">
          <span class="step-number">02</span>
          <div>
            <strong>Brug genvejen</strong>
            <div class="shortcuts">
              <span>Mac</span>
              <ShortcutKeys keys={['⌘', 'Shift', 'R']} />
            </div>
            <div class="shortcuts">
              <span>Windows</span>
              <ShortcutKeys keys={['Ctrl', 'Shift', 'R']} />
            </div>
          </div>
        </div>
        <div class="step">
          <span class="step-number">03</span>
          <div>
            <strong>Mirvo retter teksten</strong>
            <p>Den rettede tekst sættes automatisk tilbage.</p>
          </div>
        </div>
      </div>
      <button type="button" class="primary-button" onClick={onNext}>
        Fortsæt
        <Arrow />
      </button>
      <p class="tray-note">Mirvo kører i baggrunden og kan findes via papegøjeikonet i menulinjen.</p>
    </>
  );
}

function StepTwo({ heading, accessChecking, accessGranted, onRequestAccess, onComplete }) {
  let access;
  if (accessChecking) {
    access = (
      <div class="permission-box">
        <strong>Kontrollerer tilladelse...</strong>
      </div>
    );
  } else if (accessGranted) {
    access = (
      <>
        <div class="permission-box access-granted">
          <div class="permission-icon">✓</div>
          <div>
            <strong>Mirvo har adgang</strong>
            <p>Alt er klar. Mirvo kan nu hjælpe dig med at rette markeret tekst.</p>
          </div>
        </div>
        <button type="button" class="primary-button" onClick={onComplete}>
          Kom i gang
          <Arrow />
        </button>
      </>
    );
  } else {
    access = (
      <>
        <div class="permission-box">
          <div class="permission-icon">✓</div>
          <div>
            <strong>Hvorfor skal Mirvo have adgang?</strong>
            <p>
              Tilladelsen gør det muligt for Mirvo at kopiere din markerede tekst og sætte den rettede tekst tilbage.
            </p>
          </div>
        </div>
        <p class="privacy-note">Mirvo bruger kun denne funktion, når du beder den om at rette tekst.</p>
        <button type="button" class="primary-button" onClick={onRequestAccess}>
          Giv Mirvo adgang
          <Arrow />
        </button>
      </>
    );
  }
  return (
    <div class="permission-screen">
      <p class="eyebrow">ÉN TING MERE</p>
      <h1 ref={heading} tabIndex={-1}>
        Giv Mirvo <span>adgang</span>
      </h1>
      <p class="intro">
        Mirvo skal have adgang til Tilgængelighed på din Mac for at kunne hente og indsætte den tekst, du markerer.
      </p>
      {access}
    </div>
  );
}

function StepThree({ heading, onClose }) {
  return (
    <div class="permission-screen">
      <p class="eyebrow">DU ER KLAR</p>
      <h1 ref={heading} tabIndex={-1}>
        Mirvo er <span>klar</span>
      </h1>
      <p class="intro">Du kan nu lukke dette vindue. Mirvo fortsætter med at køre i baggrunden.</p>
      <div class="permission-box">
        <div class="permission-icon">✓</div>
        <div>
          <strong>Find Mirvo i menulinjen</strong>
          <p>Papegøjeikonet viser, at Mirvo kører og er klar til brug.</p>
        </div>
      </div>
      <p class="tray-note">Markér tekst og brug ⌘ + Shift + R på Mac eller Ctrl + Shift + R på Windows.</p>
      <button type="button" class="primary-button" onClick={onClose}>
        Luk vinduet
      </button>
    </div>
  );
}

// When the step changes under a mounted welcome ("Fortsæt", "Kom i gang", or the tray's
// "Vis velkomst" from step 3), the keyboard focus moves to the new step's heading: a
// screen reader reads it, and the next Tab reaches the step's first control.
export function Welcome({ step, ...props }) {
  const heading = useRef(null);
  const shown = useRef(step);
  useEffect(() => {
    if (shown.current === step) return;
    shown.current = step;
    heading.current?.focus();
  }, [step]);
  if (step === 1) return <StepOne heading={heading} onNext={props.onNext} />;
  if (step === 2) return <StepTwo heading={heading} {...props} />;
  return <StepThree heading={heading} onClose={props.onClose} />;
}
