// Stand-in for the call layer until it lands: draws nothing.
export default function CallLayer() {
  return null;
}
