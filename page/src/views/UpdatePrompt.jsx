// The update dialog: the first child of the page frame, laid over the whole
// window whatever the card shows. Renders nothing while no update is offered.
// Its look is set on the elements themselves, apart from the shared
// `primary-button`.
//
// To assistive technology it is a modal dialog named by its heading. While it is
// open the keyboard stays in it: the focus moves in when it opens (to "Opdater
// Mirvo", or to the box itself while nothing in it can be used), Tab and Shift+Tab
// go round its buttons, Escape does what "Ikke nu" does, and when it closes the
// focus goes back where it was.

import { useEffect, useLayoutEffect, useRef } from 'preact/hooks';
import logoUrl from '../assets/logo.png';
import { offeredVersion } from '../update.js';
import { Arrow } from './parts.jsx';

const layerStyle = {
  position: 'fixed',
  inset: 0,
  zIndex: 99999,
  background: 'rgba(0, 0, 0, 0.38)',
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'center',
  padding: '24px',
};

const boxStyle = {
  width: '100%',
  maxWidth: '430px',
  background: '#ffffff',
  borderRadius: '22px',
  padding: '34px',
  boxShadow: '0 24px 70px rgba(0, 0, 0, 0.22)',
  textAlign: 'center',
};

const logoStyle = {
  width: '70px',
  height: '70px',
  objectFit: 'contain',
  marginBottom: '18px',
};

const labelStyle = {
  fontSize: '12px',
  fontWeight: 700,
  letterSpacing: '0.12em',
  textTransform: 'uppercase',
  opacity: 0.55,
  marginBottom: '10px',
};

const headingStyle = {
  fontSize: '27px',
  lineHeight: 1.2,
  marginBottom: '12px',
};

const textStyle = {
  lineHeight: 1.6,
  opacity: 0.7,
  marginBottom: '26px',
};

const errorStyle = {
  fontSize: '14px',
  lineHeight: 1.5,
  color: '#b42318',
  marginBottom: '18px',
};

const laterStyle = {
  border: 'none',
  background: 'transparent',
  cursor: 'pointer',
  fontSize: '14px',
  opacity: 0.6,
  padding: '8px 14px',
  marginTop: '14px',
};

const TITLE_ID = 'update-dialog-title';

const usable = (box) => [...box.querySelectorAll('button')].filter((b) => !b.disabled);

export function UpdatePrompt({ offer, ...props }) {
  if (!offer) return null;
  return <UpdateDialog offer={offer} {...props} />;
}

function UpdateDialog({ offer, installing, installError, onInstall, onDecline }) {
  const box = useRef(null);

  // Opening takes the focus in; closing gives it back, once the card behind is no
  // longer inert (later in the same render).
  useLayoutEffect(() => {
    const before = document.activeElement;
    return () => {
      queueMicrotask(() => {
        if (before instanceof HTMLElement && before.isConnected) before.focus();
      });
    };
  }, []);

  // On opening, and whenever the buttons change (installing, failed): the first
  // usable button, else the box.
  useEffect(() => {
    (usable(box.current)[0] ?? box.current).focus();
  }, [installing]);

  useEffect(() => {
    function onKey(event) {
      if (event.key === 'Escape') {
        event.preventDefault();
        if (!installing) onDecline();
      } else if (event.key === 'Tab') {
        const buttons = usable(box.current);
        event.preventDefault();
        if (buttons.length === 0) return box.current.focus();
        const at = buttons.indexOf(document.activeElement);
        const next = event.shiftKey ? (at <= 0 ? buttons.length - 1 : at - 1) : (at + 1) % buttons.length;
        buttons[next].focus();
      }
    }
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [installing, onDecline]);

  const installStyle = {
    width: '100%',
    opacity: installing ? 0.7 : 1,
    cursor: installing ? 'default' : 'pointer',
  };
  return (
    <div style={layerStyle}>
      <div ref={box} role="dialog" aria-modal="true" aria-labelledby={TITLE_ID} tabIndex={-1} style={boxStyle}>
        <img src={logoUrl} alt="Mirvo" style={logoStyle} />
        <p style={labelStyle}>OPDATERING</p>
        <h2 id={TITLE_ID} style={headingStyle}>
          En ny version af <span>Mirvo</span> er klar
        </h2>
        <p style={textStyle}>
          Version {offeredVersion(offer)} er tilgængelig. Opdater Mirvo for at få den nyeste version.
        </p>
        {installError && (
          <p role="alert" style={errorStyle}>
            {installError}
          </p>
        )}
        <button type="button" class="primary-button" style={installStyle} disabled={installing} onClick={onInstall}>
          {installing ? (
            'Opdaterer Mirvo...'
          ) : (
            <>
              Opdater Mirvo
              <Arrow />
            </>
          )}
        </button>
        {!installing && (
          <button type="button" style={laterStyle} onClick={onDecline}>
            Ikke nu
          </button>
        )}
      </div>
    </div>
  );
}
