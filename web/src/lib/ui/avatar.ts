// Avatar circles: a person's initials on a colour that always follows from the same text.

export function initials(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean);
  const first = words.length > 0 ? [...words[0]][0] : "?";
  const last = words.length > 1 ? [...words[words.length - 1]][0] : "";
  return (first + last).toUpperCase();
}

export function avatarColor(text: string): string {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  const hue = ((h % 360) + 360) % 360;
  return `hsl(${hue} 45% 45%)`;
}
