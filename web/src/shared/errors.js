// What the user reads for a failed command, and what goes to the console.

export function errorText(error) {
  if (error instanceof Error) return String(error.message ?? '').trim();
  if (error === null || error === undefined) return '';
  return String(error).trim();
}

export function isCancellation(error) {
  const text = errorText(error).toLowerCase();
  return (
    text === '' ||
    text === 'null' ||
    text === 'undefined' ||
    text.includes('abort') ||
    text.includes('canceled') ||
    text.includes('cancelled')
  );
}

const BRIDGE_PREFIX = /^Error invoking remote method '[^']+':\s*/;

const RULES = [
  {
    test: (t) => /content moderation|内容审核/i.test(t),
    text: '内容审核未通过，请调整提示词或参考图后重试',
  },
  {
    test: (t) =>
      /billing|balance|credits?|quota|insufficient|payment|funds|spend|usage limit|额度|余额|费用|充值|账单/i.test(
        t,
      ),
    text: 'xAI 账户额度不足，请充值或调整账单后重试',
  },
  {
    test: (t) => /xai key/i.test(t) && /未设置|missing|empty/i.test(t),
    text: '请先设置 xAI Key',
  },
  {
    test: (t) => /image_url must either be a base64-encoded image or a URL/i.test(t),
    text: '参考图读取失败，请重新选择图片后重试',
  },
];

export function friendlyError(error, fallback = '操作失败') {
  let text = errorText(error);
  if (!text) return fallback;
  text = text.replace(BRIDGE_PREFIX, '').trim();
  if (!text) return fallback;
  for (const rule of RULES) {
    if (rule.test(text)) return rule.text;
  }
  return text;
}

export function logError(error, context = '') {
  if (isCancellation(error)) return;
  if (context) {
    console.error(context, error);
  } else {
    console.error(error);
  }
}
