// @vitest-environment jsdom
import { flushSync, mount, unmount, type Component } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { $testid, settle } from '../../../test-utils/fakeBridge';
import { FakeClock } from '../../connection/fakeClock';
import HostKeyPrompt, { keyscanCommand } from './HostKeyPrompt.svelte';
import HostKeyRejected from './HostKeyRejected.svelte';
import PassphrasePrompt from './PassphrasePrompt.svelte';
import PasswordPrompt from './PasswordPrompt.svelte';
import SecurityBadge from './SecurityBadge.svelte';

const mounted: Array<Record<string, unknown>> = [];

// eslint-disable-next-line @typescript-eslint/no-explicit-any
function show<P extends Record<string, any>>(component: Component<P>, props: P): void {
  mounted.push(mount(component, { target: document.body, props }));
  flushSync();
}

function type(testid: string, value: string): HTMLInputElement {
  const input = $testid<HTMLInputElement>(testid);
  if (!input) throw new Error(`no ${testid}`);
  input.value = value;
  input.dispatchEvent(new Event('input'));
  flushSync();
  return input;
}

const escape = () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', cancelable: true }));

afterEach(() => {
  for (const m of mounted.splice(0).reverse()) void unmount(m);
  document.body.innerHTML = '';
});

describe('HostKeyPrompt', () => {
  it('builds the check command with the port only when it is not 22', () => {
    expect(keyscanCommand(22)).toBe('ssh-keyscan 127.0.0.1 | ssh-keygen -lf -');
    expect(keyscanCommand(2222)).toBe('ssh-keyscan -p 2222 127.0.0.1 | ssh-keygen -lf -');
  });

  it('an unknown key: trust is the emphasised button, Escape rejects', () => {
    const log: string[] = [];
    show(HostKeyPrompt, {
      host: 'nas',
      port: 22,
      fingerprint: 'SHA256:xyz',
      ontrust: () => log.push('trust'),
      onreject: () => log.push('reject'),
    });
    expect($testid('hostkey-prompt')?.textContent).toContain('Unknown Host Key');
    expect($testid('hostkey-previous-fingerprint')).toBeNull();
    expect($testid('hostkey-trust')?.classList.contains('primary')).toBe(true);
    expect(document.activeElement).toBe($testid('hostkey-trust'));
    escape();
    expect(log).toEqual(['reject']);
  });

  it('a changed key shows the old key above the new one, the warning, and emphasises Reject', () => {
    const log: string[] = [];
    show(HostKeyPrompt, {
      host: 'nas',
      port: 22,
      fingerprint: 'SHA256:new',
      previousFingerprint: 'SHA256:old',
      ontrust: () => log.push('trust'),
      onreject: () => log.push('reject'),
    });
    const body = $testid('hostkey-prompt')?.textContent ?? '';
    expect(body).toContain('Host Key Changed');
    expect(body.indexOf('Previously trusted')).toBeLessThan(body.indexOf('Presented now'));
    expect(body.indexOf('SHA256:old')).toBeLessThan(body.indexOf('SHA256:new'));
    expect($testid('hostkey-warning')?.textContent).toContain('Accept only if you know the server changed.');
    expect($testid('hostkey-reject')?.classList.contains('primary')).toBe(true);
    expect($testid('hostkey-trust')?.textContent?.trim()).toBe('Accept the new key');
    $testid('hostkey-trust')?.click();
    expect(log).toEqual(['trust']);
  });

  it('the copy button says "Copied" for 1.5 seconds', async () => {
    const clock = new FakeClock();
    const copies: string[] = [];
    show(HostKeyPrompt, {
      host: 'nas',
      port: 2200,
      fingerprint: 'SHA256:xyz',
      ontrust: () => undefined,
      onreject: () => undefined,
      copy: async (text: string) => void copies.push(text),
      timers: clock,
    });
    $testid('hostkey-copy')?.click();
    await settle();
    expect(copies).toEqual(['ssh-keyscan -p 2200 127.0.0.1 | ssh-keygen -lf -']);
    expect($testid('hostkey-copy')?.textContent?.trim()).toBe('Copied');
    await clock.advance(1499);
    flushSync();
    expect($testid('hostkey-copy')?.textContent?.trim()).toBe('Copied');
    await clock.advance(1);
    flushSync();
    expect($testid('hostkey-copy')?.textContent?.trim()).toBe('Copy');
  });

  it('a rejected tab offers to try again', () => {
    let retried = 0;
    show(HostKeyRejected, { onretry: () => retried++ });
    expect($testid('hostkey-rejected')?.textContent).toContain('Host key rejected');
    expect($testid('hostkey-rejected')?.textContent).toContain('No connection was made.');
    $testid('hostkey-retry')?.click();
    expect(retried).toBe(1);
  });
});

describe('PasswordPrompt and PassphrasePrompt', () => {
  it('an empty password cannot be submitted; Enter submits and clears the field', () => {
    const sent: string[] = [];
    show(PasswordPrompt, {
      name: 'Web',
      username: 'ann',
      hostName: 'web.lan',
      os: 'Ubuntu 24.04',
      onsubmit: (pw: string) => sent.push(pw),
      oncancel: () => sent.push('cancel'),
    });
    const dialog = $testid('password-prompt')?.textContent ?? '';
    expect(dialog).toContain('This connection authenticates with a password, and none is stored for it.');
    expect(dialog).toContain('Kept until you close Veyra Terminal, and never written to disk.');
    expect($testid('password-prompt-retry')).toBeNull();
    expect($testid('password-prompt-submit')?.textContent?.trim()).toBe('Connect');

    const input = $testid<HTMLInputElement>('password-prompt-input');
    input?.form?.requestSubmit();
    expect(sent).toEqual([]);

    type('password-prompt-input', 'secret');
    input?.form?.requestSubmit();
    flushSync();
    expect(sent).toEqual(['secret']);
    expect($testid<HTMLInputElement>('password-prompt-input')?.value).toBe('');
    escape();
    expect(sent).toEqual(['secret', 'cancel']);
  });

  it('the passphrase prompt names the key file and, on retry, says the passphrase was wrong', () => {
    const sent: string[] = [];
    show(PassphrasePrompt, {
      keyPath: 'C:\\Users\\ann\\.ssh\\id_rsa',
      retry: true,
      onsubmit: (p: string) => sent.push(p),
      oncancel: () => undefined,
    });
    expect($testid('passphrase-prompt')?.textContent).toContain('Unlock SSH key');
    expect($testid('passphrase-prompt')?.textContent).toContain('This key is protected by a passphrase.');
    expect($testid('passphrase-prompt-key')?.textContent).toBe('id_rsa');
    expect($testid('passphrase-prompt-retry')?.textContent).toBe('That passphrase does not unlock this key.');
    type('passphrase-prompt-input', 'pp');
    $testid('passphrase-prompt-submit')?.click();
    expect(sent).toEqual(['pp']);
    expect($testid('passphrase-prompt-submit')?.textContent?.trim()).toBe('Unlock');
  });
});

describe('SecurityBadge', () => {
  const classical = { keyExchange: 'curve25519-sha256', cipher: 'chacha20-poly1305', hostKeyAlgo: 'ssh-ed25519', postQuantum: false };

  it('reads "Not connected" without a connection', () => {
    show(SecurityBadge, { security: null });
    expect($testid('security-badge')?.textContent?.trim()).toBe('Not connected');
  });

  it('reads "Classical" with a warning icon and lists the algorithms in its tooltip', () => {
    show(SecurityBadge, { security: classical, authMethod: 'key' });
    const badge = $testid('security-badge');
    expect(badge?.textContent?.trim()).toBe('Classical');
    expect(badge?.querySelector('[data-icon="alert"]')).not.toBeNull();
    expect(badge?.getAttribute('title')).toBe(
      [
        'Key exchange: curve25519-sha256',
        'Cipher: chacha20-poly1305',
        'Host key: ssh-ed25519',
        'Authentication: key',
        '',
        'Classical key exchange: secure today, but exposed to store-now-decrypt-later attacks.',
      ].join('\n'),
    );
  });

  it('reads "Quantum-safe" with a lock for a post-quantum exchange', () => {
    show(SecurityBadge, { security: { ...classical, keyExchange: 'mlkem768x25519-sha256', postQuantum: true } });
    expect($testid('security-badge')?.textContent?.trim()).toBe('Quantum-safe');
    expect($testid('security-badge')?.querySelector('[data-icon="lock"]')).not.toBeNull();
  });

  it('is turned off only by the setting "0"', () => {
    show(SecurityBadge, { security: classical, indicator: '0' });
    expect($testid('security-badge')).toBeNull();
    show(SecurityBadge, { security: classical, indicator: '' });
    expect($testid('security-badge')).not.toBeNull();
  });
});
