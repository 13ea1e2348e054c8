// multipart/form-data reader for the stand-in service. It keeps every part as received: its raw
// header lines, its name and file name from Content-Disposition, its own Content-Type (null when the
// part has none) and its bytes.

const CRLF = Buffer.from('\r\n');

export function boundaryOf(contentType) {
  const m = /;\s*boundary=(?:"([^"]+)"|([^;\s]+))/i.exec(contentType || '');
  return m ? m[1] || m[2] : null;
}

function dispositionParams(value) {
  const params = {};
  const re = /;\s*([A-Za-z0-9_*-]+)\s*=\s*(?:"((?:[^"\\]|\\.)*)"|([^;]*))/g;
  for (let m; (m = re.exec(value)); ) {
    const v = m[2] !== undefined ? m[2].replace(/\\(.)/g, '$1') : m[3].trim();
    params[m[1].toLowerCase()] = v;
  }
  return params;
}

// Returns the parts in order, or null when the body is not a well-formed form with this boundary.
export function parseMultipart(body, contentType) {
  const boundary = boundaryOf(contentType);
  if (!boundary) return null;
  const dash = Buffer.from(`--${boundary}`);
  const delimiter = Buffer.concat([CRLF, dash]);
  let pos = body.indexOf(dash);
  if (pos < 0) return null;
  pos += dash.length;
  const parts = [];
  for (;;) {
    if (body[pos] === 0x2d && body[pos + 1] === 0x2d) return parts; // closing delimiter
    if (body[pos] !== 0x0d || body[pos + 1] !== 0x0a) return null;
    pos += 2;
    const headEnd = body.indexOf('\r\n\r\n', pos);
    if (headEnd < 0) return null;
    const next = body.indexOf(delimiter, headEnd + 4);
    if (next < 0) return null;
    const headerLines = body.subarray(pos, headEnd).toString('utf8').split('\r\n');
    const headers = {};
    for (const line of headerLines) {
      const colon = line.indexOf(':');
      if (colon > 0) headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
    }
    const disposition = dispositionParams(headers['content-disposition'] || '');
    parts.push({
      name: disposition.name ?? null,
      filename: disposition.filename ?? null,
      contentType: headers['content-type'] ?? null,
      headerLines,
      data: body.subarray(headEnd + 4, next),
    });
    pos = next + delimiter.length;
  }
}
