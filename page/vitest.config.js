import { defineConfig, mergeConfig } from 'vitest/config';
import viteConfig from './vite.config.js';

export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      projects: [
        {
          extends: true,
          test: {
            name: 'unit',
            environment: 'happy-dom',
            include: ['src/**/*.test.{js,jsx}'],
            setupFiles: ['tests/setup.js'],
          },
        },
        {
          extends: true,
          test: {
            name: 'chromium',
            environment: 'node',
            include: ['tests/chromium/**/*.test.js'],
            testTimeout: 60000,
            hookTimeout: 120000,
          },
        },
      ],
    },
  }),
);
