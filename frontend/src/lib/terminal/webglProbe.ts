// Whether WebGL on this machine is drawn by the CPU. Without a GPU (a
// virtual machine, a remote desktop, a headless browser) WebGL falls back
// to a software rasteriser, and every frame of a scrolling terminal then
// costs more than the DOM renderer's whole update: terminals keep the DOM
// renderer there.

const SOFTWARE_RENDERERS = /swiftshader|llvmpipe|softpipe|software rasterizer|microsoft basic render/i;

/** Whether a WebGL renderer string names a software rasteriser. */
export function isSoftwareRenderer(renderer: string): boolean {
  return SOFTWARE_RENDERERS.test(renderer);
}

/** The renderer a fresh WebGL context reports, or null when none can be made. */
function probeRenderer(): string | null {
  try {
    const canvas = document.createElement('canvas');
    const gl = (canvas.getContext('webgl2') ?? canvas.getContext('webgl')) as WebGLRenderingContext | null;
    if (!gl) return null;
    const info = gl.getExtension('WEBGL_debug_renderer_info');
    const renderer = String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER) ?? '');
    gl.getExtension('WEBGL_lose_context')?.loseContext();
    return renderer;
  } catch {
    return null;
  }
}

let software: boolean | undefined;

/** Asked once per page: whether WebGL here runs without a GPU. */
export function webglIsSoftware(probe: () => string | null = probeRenderer): boolean {
  if (software === undefined) {
    const renderer = probe();
    software = renderer !== null && isSoftwareRenderer(renderer);
  }
  return software;
}
