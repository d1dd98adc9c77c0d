// One POST to the loopback test host with the run's token: its status and
// its body as text, or a thrown network failure. The page's main thread and
// the request worker make their calls through it alike.
export async function post_for_text(fetch_fn, url, token, body) {
  const response = await fetch_fn(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-DZ-Token': token },
    body,
  });
  return { status: response.status, ok: response.ok, text: response.ok ? await body_text(response) : '' };
}

// The body as UTF-8 text, decoded piece by piece as it arrives: a long
// answer's decoding then runs while the rest of it is still on its way.
async function body_text(response) {
  if (!response.body?.getReader) return response.text();
  const decoder = new TextDecoder('utf-8');
  const reader = response.body.getReader();
  const parts = [];
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    parts.push(decoder.decode(value, { stream: true }));
  }
  parts.push(decoder.decode());
  return parts.join('');
}
