// Preact runs a render's effects after the next paint, with a 100 ms timer as
// the fallback, and that timer calls cancelAnimationFrame. The timers of a
// test file's last renders must fire while the page's globals still exist,
// not after the test environment is gone, so every file ends by letting them.
import { afterAll } from 'vitest';

afterAll(() => new Promise((resolve) => setTimeout(resolve, 150)));
