// Stand-in for the watermark until it lands: draws nothing.
export default function Watermark() {
  return null;
}
