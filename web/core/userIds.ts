// The two halves of a user id "@name:server", for code that must not load the chat core to read them.

export const localPart = (userId: string): string => {
  const colon = userId.indexOf(":");
  return userId.startsWith("@") ? userId.slice(1, colon > 0 ? colon : undefined) : userId;
};

export const serverPart = (userId: string): string => {
  const colon = userId.indexOf(":");
  return colon >= 0 ? userId.slice(colon + 1) : "";
};
