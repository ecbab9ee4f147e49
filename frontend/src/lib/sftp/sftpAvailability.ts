// Whether a host offers SFTP, as far as the page knows. Only the cached probe
// answer "no" rules it out; a host never scanned counts as having it.

export function sftpAvailable(host: { cachedSftp?: string | null } | null | undefined): boolean {
  return (host?.cachedSftp ?? '').trim().toLowerCase() !== 'no';
}
