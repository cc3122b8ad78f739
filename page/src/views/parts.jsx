// Small pieces shared by the views.

export function Arrow() {
  return <span aria-hidden="true">→</span>;
}

// Key caps with a "+" between two keys.
export function ShortcutKeys({ keys }) {
  return keys.flatMap((key, index) =>
    index === 0 ? [<kbd key={key}>{key}</kbd>] : [<span key={`${key}+`}>+</span>, <kbd key={key}>{key}</kbd>],
  );
}
