import { afterEach, beforeEach, vi } from 'vitest';
import { cleanup } from '@testing-library/preact';

// Every unit test runs on a fake clock that starts at 0.
beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  localStorage.clear();
});
