'use strict';
// The history a building's chat starts with: the sample café's chat holds a few hundred
// messages of the island's members, a few minutes apart and ending just before the world was
// loaded, so that a client has pages to read back through; every other building starts empty.

const SEEDED = { isl_tinglan_0001: { bld_cafe: 320 } };

const LINES = [
  '早上好，今天海风有点大。',
  '码头那边的灯修好了吗？',
  '修好了，昨晚试过，很亮。',
  '下午一起去书屋看看新到的画册吧。',
  '好呀，三点在咖啡馆门口见。',
  '电台今晚放老歌，记得收听。',
  '我把新拍的海边照片整理好了，晚点发上来。',
  '有人知道云桥屿的入口在哪吗？',
  '从地图上点云桥屿就能过去。',
  '今天的拿铁特别好喝 ☕',
  '周末要不要办个小型音乐会？',
  '可以，我来准备歌单。',
];

const LINKS = ['https://example.com/tide-table', 'https://example.org/lighthouse-notes'];

/** The seeded messages of a building, oldest first, as the chat routes keep them. */
function seedMessages(store, islandId, buildingId, now = Date.now()) {
  const count = SEEDED[islandId]?.[buildingId] ?? 0;
  const authors = store.membershipsOfIsland(islandId).filter((m) => String(m.status || 'ACTIVE').toUpperCase() === 'ACTIVE');
  if (!count || authors.length === 0) return [];
  const messages = [];
  for (let i = 0; i < count; i++) {
    const author = authors[i % authors.length];
    const at = new Date(now - (count - i) * 3 * 60 * 1000).toISOString();
    const link = i % 37 === 11;
    messages.push({
      id: `msg_${buildingId}_${String(i + 1).padStart(5, '0')}`,
      seq: i + 1,
      islandId,
      buildingId,
      kind: link ? 'LINK' : 'TEXT',
      text: link ? '潮汐表在这里' : `${LINES[i % LINES.length]}（${i + 1}）`,
      linkUrl: link ? LINKS[i % LINES.length % LINKS.length] : null,
      mediaAssetId: null,
      memberId: author.id,
      clientMessageId: null,
      status: 'ACTIVE',
      createdAt: at,
      updatedAt: at,
    });
  }
  return messages;
}

module.exports = { seedMessages };
