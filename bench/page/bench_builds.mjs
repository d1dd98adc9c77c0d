// The builds a page bench measures side by side: this build's test host (or
// DZ_TEST_HOST), and with DZ_TEST_HOST_BEFORE an earlier build's, measured
// first in each round. Each entry is [name, test host binary].
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export function test_host_builds(build_dir) {
  const builds = [['after', process.env.DZ_TEST_HOST ?? path.join(build_dir, 'tests', 'e2e', 'dz_e2e_test_host')]];
  if (process.env.DZ_TEST_HOST_BEFORE) builds.unshift(['before', process.env.DZ_TEST_HOST_BEFORE]);
  return builds;
}

// The page scenario both benches start the test host with.
export const PAGE_SCENARIO = fileURLToPath(new URL('../../tests/e2e/scenario_page.json', import.meta.url));
