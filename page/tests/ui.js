// Steps for view tests on the fake clock: each runs inside act(), so the
// views have rendered what the step caused before the test looks.

import { vi } from 'vitest';
import { act, fireEvent } from '@testing-library/preact';

// Lets pending answers arrive and the fake clock run.
export async function settle(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
}

export async function click(element) {
  await act(async () => {
    fireEvent.click(element);
  });
  await settle();
}
