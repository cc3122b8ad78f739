// The update dialog: the first child of the page frame, laid over the whole
// window whatever the card shows. Renders nothing while no update is offered.
// Its look is set on the elements themselves, apart from the shared
// `primary-button`.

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

export function UpdatePrompt({ offer, installing, installError, onInstall, onDecline }) {
  if (!offer) return null;
  const installStyle = {
    width: '100%',
    opacity: installing ? 0.7 : 1,
    cursor: installing ? 'default' : 'pointer',
  };
  return (
    <div style={layerStyle}>
      <div style={boxStyle}>
        <img src={logoUrl} alt="Mirvo" style={logoStyle} />
        <p style={labelStyle}>OPDATERING</p>
        <h2 style={headingStyle}>
          En ny version af <span>Mirvo</span> er klar
        </h2>
        <p style={textStyle}>
          Version {offeredVersion(offer)} er tilgængelig. Opdater Mirvo for at få den nyeste version.
        </p>
        {installError && <p style={errorStyle}>{installError}</p>}
        <button
          type="button"
          class="primary-button"
          style={installStyle}
          disabled={installing}
          onClick={onInstall}
        >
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
