// Slot of the update dialog: the first child of the page frame, over the
// whole window whatever the card shows. Renders nothing while no update is
// offered. Placeholder until the prompt's own view lands: with an offer it
// shows only the covering layer with the announced version.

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

export function UpdatePromptPlaceholder({ offer }) {
  if (!offer) return null;
  return (
    <div style={layerStyle} data-update-dialog="">
      <div style={boxStyle}>
        <p>Version {offer.version}</p>
      </div>
    </div>
  );
}
