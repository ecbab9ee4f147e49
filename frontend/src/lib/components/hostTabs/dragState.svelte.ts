// The drag under way on the page, as far as the panes need to know it: the
// leaf a tab was dragged from (a drop target cannot read the payload before
// the drop, so the strip learns here whether the drag started on itself).

export const paneDrag = $state<{ sourceLeafId: string | null }>({ sourceLeafId: null });
