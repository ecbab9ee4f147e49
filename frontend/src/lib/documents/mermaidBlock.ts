/** The class of a "mermaid" fence's block in rendered Markdown, replaced by its drawing afterwards. */
export const MERMAID_BLOCK_CLASS_NAME = 'mermaid-source';
