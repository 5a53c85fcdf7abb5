// Stand-in for the QR sign-in approval layer until it lands: draws nothing.
export default function QrApproval() {
  return null;
}
