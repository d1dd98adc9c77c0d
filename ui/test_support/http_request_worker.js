// The test host's calls, made off the page's main thread: the answer's bytes
// are read and decoded to text here, so the page only parses the text it is
// handed. The native host hands the page its answers as decoded text too
// (its script reaches the page already converted), and without this a long
// answer's decoding would stand in the page's main thread in the test host
// alone.
import { post_for_text } from './http_request.js';

self.onmessage = async ({ data: { id, url, token, body } }) => {
  try {
    self.postMessage({ id, ...(await post_for_text(fetch, url, token, body)) });
  } catch (error) {
    self.postMessage({ id, failure: error instanceof Error ? error.message : String(error) });
  }
};
