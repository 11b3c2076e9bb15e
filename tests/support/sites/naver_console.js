// The Smart Place owner console as far as visitor reviews go: a single-page app (routes
// /bizes, /bizes/place/{placeSeq}, /bizes/place/{placeSeq}/reviews, history and popstate).
// Its own calls: GET /api/refined-businesses with x-naver-id (window.__site.naverId, the
// console's boot state), POST /graphql?opName=getReviews and createReply with from-system:
// smartplace (and, with window.__site.signed, a signature header of its own).
// The review screen: a first-visit modal closed with "확인" (window.__site.modal), the filter
// "답글여부" (rv.replyfilter: 전체 / 미등록 rv.replyno / 등록), taken from hasReply=false in the
// address; the count ("전체 N"); the list in batches of 20 as the window scrolls to its end
// (window.__site.loadMs each); a guide card "답글 잘 다는 방법" among the cards; cards with hashed
// classes and the data-pui-click-code / data-area-code hooks, long texts folded under "더보기",
// keyword chips, stars on rated reviews only, photos, 방문일 / 작성일. Replies: "답글 쓰기" and
// "등록" take real (trusted) clicks only; the card's textarea#replyWrite is a controlled input;
// a refusal shows as a toast; a reply taken shows in the card with 수정 / 삭제. Cards whose review
// has a draft offer Naver's own "답글 초안" panel (이 답글 수정 / 이대로 등록).
const h = UI.h;
const site = window.__site;
const short = (s) => {
  let v = 5381;
  for (let i = 0; i < s.length; i++) v = ((v * 33) ^ s.charCodeAt(i)) >>> 0;
  return v.toString(36).slice(0, 5);
};
const css = (module, name) => `${module}_${name}__${short(module + name + UI.release)}`;
const pui = (name) => `pui__${short(name + UI.release)}`;

document.head.append(h('style', {}, `
  body { margin: 0; font: 14px/1.5 sans-serif; color: #222; }
  .${css('Header', 'bar')} { height: 56px; display: flex; align-items: center; gap: 16px; padding: 0 20px; border-bottom: 1px solid #e5e5e5;
    position: sticky; top: 0; background: #fff; z-index: 5; }
  .${css('Main', 'content')} { max-width: 760px; margin: 0 auto; padding: 16px; }
  .${css('Review', 'pui_review')}, .${css('Review', 'pui_guide')} { list-style: none; border-bottom: 1px solid #eee; padding: 16px 0; }
  .${css('ReviewList', 'list')} { margin: 0; padding: 0; }
  .${pui('chip')} { display: inline-block; background: #f2f4f7; border-radius: 12px; padding: 2px 10px; margin: 2px 4px 2px 0; font-size: 12px; }
  .${pui('dates')} span { margin-right: 10px; color: #777; font-size: 12px; }
  .${pui('photos')} img { width: 64px; height: 64px; margin-right: 4px; }
  .${pui('form')} textarea { width: 100%; height: 80px; box-sizing: border-box; }
  .${pui('reply')} { background: #f7f8fa; padding: 10px; margin-top: 8px; }
  .${pui('draft')} { border: 1px dashed #03c75a; padding: 10px; margin-top: 8px; }
  .${css('Toast', 'toast')} { position: fixed; left: 50%; bottom: 40px; transform: translateX(-50%); background: rgba(0,0,0,.8); color: #fff;
    padding: 10px 18px; border-radius: 20px; z-index: 50; }
  .${css('Modal', 'dim')} { position: fixed; inset: 0; background: rgba(0,0,0,.45); z-index: 30; }
  .${css('Modal', 'modal')} { position: fixed; left: 50%; top: 30%; width: 360px; margin-left: -180px; background: #fff; padding: 20px;
    border-radius: 12px; z-index: 31; }
  .${css('Filter', 'menu')} { position: absolute; background: #fff; border: 1px solid #ddd; z-index: 4; }
  .${css('Filter', 'menu')} a { display: block; padding: 6px 14px; }
  .${pui('spinner')} { text-align: center; color: #999; padding: 16px; }
`));

const nativeArea = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value');
// A textarea that behaves like a controlled component (see UI.input).
const controlledArea = (props, onValue) => {
  const el = h('textarea', props);
  let rendered = '';
  Object.defineProperty(el, 'value', {
    configurable: true,
    get() { return nativeArea.get.call(this); },
    set(v) { rendered = String(v); nativeArea.set.call(this, v); },
  });
  el.addEventListener('input', () => {
    const now = nativeArea.get.call(el);
    if (now === rendered) return;
    rendered = now;
    onValue(now);
  });
  return el;
};

const gql = async (op, input) => {
  const body = JSON.stringify({ operationName: op, variables: { input }, query: `query ${op}($input: Input) { ${op}(input: $input) }` });
  const headers = { 'content-type': 'application/json', 'from-system': 'smartplace' };
  if (site.signed) headers['x-sp-signature'] = UI.sign(body);
  const res = await fetch('/graphql?opName=' + op, { method: 'POST', credentials: 'include', headers, body });
  let data = null;
  try { data = await res.json(); } catch (e) {}
  return data || {};
};

const toast = (message) => {
  const t = h('div', { className: css('Toast', 'toast'), role: 'alert' }, message);
  document.body.append(t);
  setTimeout(() => t.remove(), 3000);
};

// ---- routing -------------------------------------------------------------------------------------

let places = null;
const loadPlaces = async () => {
  if (places) return places;
  const res = await fetch('/api/refined-businesses', { credentials: 'include', headers: { 'x-naver-id': site.naverId } });
  places = res.ok ? await res.json() : [];
  return places;
};
const go = (url) => {
  history.pushState(null, '', url);
  render();
};
const link = (url, text, props) => h('a', Object.assign({ href: url, onClick: (e) => { e.preventDefault(); go(url); } }, props || {}), text);
const reviewsUrl = (p) => `/bizes/place/${p.placeSeq}/reviews?bookingBusinessId=${p.bookingBusinessId || ''}&menu=visitor`;

const header = () => h('div', { className: css('Header', 'bar') }, h('strong', {}, '스마트플레이스'),
  link('/bizes', '내 업체'), h('span', {}, site.naverId + '님'));

let generation = 0;
const render = async () => {
  const mine = ++generation;
  window.scrollTo(0, 0);
  const list = await loadPlaces();
  if (mine !== generation) return;
  const m = /^\/bizes\/place\/(\d+)(\/reviews)?/.exec(location.pathname);
  const place = m ? list.find((p) => String(p.placeSeq) === m[1]) : null;
  if (!m) return UI.mount(h('div', {}, header(), h('div', { className: css('Main', 'content') }, h('h1', {}, '내 업체'),
    h('ul', { className: css('BizList', 'list') }, list.map((p) => h('li', { className: css('BizList', 'item') },
      link(`/bizes/place/${p.placeSeq}`, p.name, { className: css('BizList', 'name') }), ' ', h('span', {}, p.category), ' ',
      link(reviewsUrl(p), '리뷰 관리')))))));
  if (!place) return UI.mount(h('div', {}, header(), h('p', {}, '업체 정보를 찾을 수 없습니다.')));
  if (!m[2]) return UI.mount(h('div', {}, header(), h('div', { className: css('Main', 'content') }, h('h1', {}, place.name),
    h('nav', {}, link('/bizes/place/' + place.placeSeq, '홈'), ' ', link(reviewsUrl(place), '리뷰'), ' ', h('a', { href: '#' }, '예약')))));
  reviewScreen(place, mine);
};
window.addEventListener('popstate', render);

// ---- the review screen ---------------------------------------------------------------------------

const stars = (n) => {
  const ns = 'http://www.w3.org/2000/svg';
  const box = h('span', { className: pui('stars') });
  for (let i = 1; i <= 5; i++) {
    const svg = document.createElementNS(ns, 'svg');
    svg.setAttribute('width', '16');
    svg.setAttribute('height', '16');
    const path = document.createElementNS(ns, 'path');
    path.setAttribute('d', 'M8 1l2.2 4.6 5 .7-3.6 3.5.9 5L8 12.4 3.5 14.8l.9-5L.8 6.3l5-.7z');
    path.setAttribute('fill', i <= n ? '#FFC000' : '#E1E3E6');
    svg.append(path);
    box.append(svg);
  }
  return box;
};
const weekday = ['일', '월', '화', '수', '목', '금', '토'];
const shownDate = (iso) => {
  const [y, mo, d] = iso.slice(0, 10).split('-').map(Number);
  return `${y}. ${mo}. ${d}(${weekday[new Date(Date.UTC(y, mo - 1, d)).getUTCDay()]})`;
};
const lines = (text) => text.split('\n').flatMap((line, i) => (i === 0 ? [line] : [h('br'), line]));

const reviewCard = (item, place) => {
  const state = { open: false, draft: '', sending: false, expanded: false };
  const li = h('li', { className: css('Review', 'pui_review') });
  const send = async (text) => {
    state.sending = true;
    draw();
    const out = await gql('createReply', { text, reviewId: item.id, placeId: place.placeId });
    state.sending = false;
    if (out.data && out.data.createReply) {
      item.hasReply = true;
      item.reply = { text: out.data.createReply.text, createdDateTime: new Date().toISOString() };
      state.open = false;
    } else {
      toast((out.errors && out.errors[0] && out.errors[0].message) || '답글을 등록하지 못했습니다.');
    }
    draw();
  };
  const draw = () => {
    const text = item.content.text || '';
    const rating = item.rating != null ? item.rating : item.content.rating;
    const folded = text.length > 80 && !state.expanded;
    const parts = [
      h('div', { className: pui('profile') },
        h('a', { 'data-pui-click-code': 'profile', href: '#', className: pui('author'), onClick: (e) => e.preventDefault() },
          h('span', { className: pui('name') }, item.author.displayName)),
        h('span', { className: pui('meta') }, `리뷰 ${3 + (item.visitCount * 7) % 40} · 사진 ${item.media.length}`)),
      rating ? h('div', { className: pui('rating') }, stars(rating), h('span', { className: pui('blind'),
        style: { position: 'absolute', width: '1px', height: '1px', overflow: 'hidden', clip: 'rect(0 0 0 0)' } }, `별점 ${rating}점`)) : null,
      item.media.length ? h('div', { className: pui('photos') }, item.media.map((m) =>
        h('a', { 'data-pui-click-code': 'photo', href: '#' }, h('img', { src: m.thumbnail, alt: '' })))) : null,
      text ? h('a', { 'data-pui-click-code': 'text', role: 'button', className: pui('text'), onClick: (e) => {
        e.preventDefault();
        state.expanded = true;
        draw();
      } }, folded ? [text.slice(0, 80).replace(/\n/g, ' ') + '…', h('span', { className: pui('more') }, '더보기')] : lines(text)) : null,
      item.votedKeywords.length ? h('div', { className: pui('chips') }, item.votedKeywords.map((k) =>
        h('span', { className: pui('chip') }, k.displayName))) : null,
      h('div', { className: pui('dates') },
        h('span', {}, h('span', { className: pui('label') }, '방문일'), ' ', h('time', {}, shownDate(item.visitDateTime))),
        h('span', {}, `${item.visitCount}번째 방문`),
        h('span', {}, h('span', { className: pui('label') }, '작성일'), ' ', h('time', {}, shownDate(item.createdDateTime))),
        h('span', {}, '영수증')),
    ];
    if (item.hasReply) {
      parts.push(h('div', { className: pui('reply') }, h('strong', {}, '사장님'), h('p', {}, lines(item.reply.text)),
        h('button', { type: 'button', 'data-area-code': 'rv.replyedit' }, '수정'),
        h('button', { type: 'button', 'data-area-code': 'rv.replydelete' }, '삭제')));
    } else if (state.open) {
      const area = controlledArea({ id: 'replyWrite', placeholder: '답글을 작성해 주세요.', maxlength: '300' }, (v) => {
        state.draft = v;
        counter.textContent = `${v.length}/300`;
        done.disabled = v.trim() === '' || state.sending;
      });
      area.value = state.draft;
      const counter = h('span', { className: pui('counter') }, `${state.draft.length}/300`);
      const done = h('button', { type: 'button', 'data-area-code': 'rv.replydone', disabled: state.draft.trim() === '' || state.sending,
        onClick: (e) => {
          if (!e.isTrusted || state.sending || state.draft.trim() === '') return;
          send(state.draft);
        } }, '등록');
      parts.push(h('div', { className: pui('form') }, area, counter,
        h('button', { type: 'button', 'data-area-code': 'rv.replycancel', onClick: () => { state.open = false; draw(); } }, '취소'), done));
    } else {
      parts.push(h('div', { className: pui('actions') }, h('button', { type: 'button', 'data-area-code': 'rv.replywrite',
        className: pui('write'), onClick: (e) => {
          if (!e.isTrusted) return;
          state.open = true;
          draw();
        } }, '답글 쓰기')));
      if (item.replyDraft) {
        parts.push(h('div', { className: pui('draft') }, h('strong', {}, '답글 초안'), h('span', {}, ' AI가 작성한 초안이에요'),
          h('p', {}, item.replyDraft.text),
          h('button', { type: 'button', 'data-area-code': 'rv.aidraftedit', onClick: (e) => {
            if (!e.isTrusted) return;
            state.open = true;
            state.draft = item.replyDraft.text;
            draw();
          } }, '이 답글 수정'),
          h('button', { type: 'button', 'data-area-code': 'rv.aidraftdone', onClick: (e) => {
            if (e.isTrusted) send(item.replyDraft.text);
          } }, '이대로 등록')));
      }
    }
    li.replaceChildren(...parts.filter(Boolean));
  };
  draw();
  return li;
};

const guideCard = () => h('li', { className: css('Review', 'pui_guide') },
  h('div', { className: pui('profile') }, h('a', { 'data-pui-click-code': 'profile', href: '#' }, h('span', { className: pui('name') }, '스마트플레이스'))),
  h('strong', {}, '답글 잘 다는 방법'),
  h('a', { 'data-pui-click-code': 'text', role: 'button' }, '손님의 이야기에 공감하고, 다음 방문을 기대하게 하는 답글을 남겨 보세요.', h('br'),
    '답글은 리뷰를 남긴 손님과 플레이스를 찾는 모든 사람이 볼 수 있어요.'),
  h('button', { type: 'button', 'data-area-code': 'rv.guide' }, '자세히 보기'));

const reviewScreen = (place, mine) => {
  const query = new URLSearchParams(location.search);
  let filter = query.get('hasReply') === 'false' ? false : query.get('hasReply') === 'true' ? true : null;
  const total = h('em', {}, '0');
  const list = h('ul', { className: css('ReviewList', 'list') });
  const spinner = h('div', { className: pui('spinner') }, '불러오는 중…');
  const filterLabel = h('span', {}, filter === false ? '미등록' : filter === true ? '등록' : '전체');
  let menuOpen = null;
  const choose = (value) => {
    const q = new URLSearchParams(location.search);
    if (value === null) q.delete('hasReply');
    else q.set('hasReply', String(value));
    go(location.pathname + '?' + q.toString());
  };
  const filterButton = h('button', { type: 'button', 'data-area-code': 'rv.replyfilter', onClick: () => {
    if (menuOpen) { menuOpen.remove(); menuOpen = null; return; }
    menuOpen = h('div', { className: css('Filter', 'menu') },
      h('a', { href: '#', 'data-area-code': 'rv.replyall', onClick: (e) => { e.preventDefault(); choose(null); } }, '전체'),
      h('a', { href: '#', 'data-area-code': 'rv.replyno', onClick: (e) => { e.preventDefault(); choose(false); } }, '미등록'),
      h('a', { href: '#', 'data-area-code': 'rv.replyyes', onClick: (e) => { e.preventDefault(); choose(true); } }, '등록'));
    filterButton.after(menuOpen);
  } }, '답글여부 ', filterLabel);
  UI.mount(h('div', {}, header(), h('div', { className: css('Main', 'content') },
    h('h1', {}, place.name), h('div', { role: 'tablist' }, h('a', { role: 'tab', 'aria-selected': 'true' }, '방문자 리뷰'),
      h('a', { role: 'tab', 'aria-selected': 'false' }, '예약자 리뷰')),
    h('div', { className: css('ReviewList', 'toolbar') }, filterButton),
    h('div', { className: css('ReviewList', 'total') }, '전체 ', total),
    list, spinner)));

  let page = 0;
  let shown = 0;
  let count = -1;
  let loading = false;
  let guided = false;
  const more = async () => {
    if (loading || (count >= 0 && shown >= count) || mine !== generation) return;
    loading = true;
    spinner.style.display = '';
    await UI.later(Number(site.loadMs) || 500);
    const input = { placeId: place.placeId, page: ++page, size: 20, sort: 'CreatedDesc' };
    if (filter !== null) input.hasReply = filter;
    const out = await gql('getReviews', input);
    if (mine !== generation) return;
    const r = out.data && out.data.reviews;
    loading = false;
    if (!r) {
      spinner.textContent = '리뷰를 불러오지 못했습니다.';
      return;
    }
    count = r.totalCount;
    total.textContent = String(count);
    for (const item of r.items) {
      list.append(reviewCard(item, place));
      if (++shown === 3 && !guided) {
        guided = true;
        list.append(guideCard());
      }
    }
    if (r.items.length === 0) count = shown;
    spinner.style.display = shown >= count ? 'none' : '';
    nearEnd();
  };
  const nearEnd = () => {
    if (window.innerHeight + window.scrollY >= document.documentElement.scrollHeight - 300) more();
  };
  window.onscroll = nearEnd;
  more();

  if (site.modal && !localStorage.getItem('sp.reviewNotice')) {
    setTimeout(() => {
      if (mine !== generation) return;
      const dim = h('div', { className: css('Modal', 'dim') });
      const box = h('div', { className: css('Modal', 'modal'), role: 'dialog', 'aria-modal': 'true' },
        h('h2', {}, '리뷰 답글이 새로워졌어요'), h('p', {}, 'AI 답글 초안으로 더 쉽게 답글을 남겨 보세요.'),
        h('button', { type: 'button', onClick: () => {
          localStorage.setItem('sp.reviewNotice', '1');
          dim.remove();
          box.remove();
        } }, '확인'));
      document.body.append(dim, box);
    }, 800);
  }
};

render();
