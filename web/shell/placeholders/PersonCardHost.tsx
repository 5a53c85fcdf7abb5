// Stand-in for the person card host until it lands: draws nothing.
export default function PersonCardHost(_: { onMessage: (userId: string) => void; onEditSelf: () => void }) {
  return null;
}
