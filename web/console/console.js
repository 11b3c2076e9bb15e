// The web console of the management server: sign-in, 승인 대기, 가게, 가게 상세 and 관리자.
// Everything is built with text nodes; nothing the server sends is read as HTML.
"use strict";

(function () {
  const API = "api";
  let me = null;  // the signed-in person: role, phone, name, csrf, waiting

  const $ = (id) => document.getElementById(id);
  const main = () => $("main");

  // Each route draws only while it is the newest: a slow answer for a page already left
  // must not cover the page that came after it.
  let routeSeq = 0;
  function drawer() {
    const seq = routeSeq;
    const hash = location.hash;
    const draw = (...nodes) => {
      if (!draw.current()) return;
      main().replaceChildren(...nodes);
      main().dataset.shown = hash;  // the address whose page this is
    };
    draw.current = () => seq === routeSeq;
    return draw;
  }

  // ---- building blocks -------------------------------------------------------------------

  function h(tag, attrs, ...children) {
    const el = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) {
      if (v === undefined || v === null || v === false) continue;
      if (k === "class") el.className = v;
      else if (k === "text") el.textContent = v;
      else if (k.startsWith("on")) el.addEventListener(k.slice(2), v);
      else if (k === "dataset") Object.assign(el.dataset, v);
      else el.setAttribute(k, v === true ? "" : String(v));
    }
    for (const c of children.flat()) {
      if (c === null || c === undefined || c === false) continue;
      el.append(c instanceof Node ? c : document.createTextNode(String(c)));
    }
    return el;
  }

  function pad(n) { return String(n).padStart(2, "0"); }
  function when(ms) {
    if (!ms) return "";
    const d = new Date(ms);
    return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
  }
  function ago(ms) {
    if (!ms) return "없음";
    const m = Math.floor((Date.now() - ms) / 60000);
    if (m < 1) return "방금";
    if (m < 60) return `${m}분 전`;
    if (m < 48 * 60) return `${Math.floor(m / 60)}시간 전`;
    return `${Math.floor(m / 1440)}일 전`;
  }
  function phoneText(p) {
    if (/^01\d{8,9}$/.test(p)) return p.length === 11 ? `${p.slice(0, 3)}-${p.slice(3, 7)}-${p.slice(7)}` : `${p.slice(0, 3)}-${p.slice(3, 6)}-${p.slice(6)}`;
    return p;
  }
  function bizText(b) { return /^\d{10}$/.test(b) ? `${b.slice(0, 3)}-${b.slice(3, 5)}-${b.slice(5)}` : b; }
  function statusTag(s) { return h("span", { class: "status s-" + s, text: s }); }

  const REASONS = { credentials: "아이디·비밀번호", captcha: "보안문자", locked: "계정 잠김", form: "로그인 화면" };
  // Why the shop's PC did not read a platform's reviews, as the owner's page says it.
  const FAILURES = {
    login: "로그인이 풀렸습니다", network: "배달앱 사이트가 응답하지 않았습니다", "no-screen": "리뷰 화면을 찾지 못했습니다",
    "site-changed": "리뷰 화면이 달라져 읽지 못했습니다", popup: "닫히지 않는 팝업이 화면을 가렸습니다",
    "large-drop": "미답변이 크게 줄어 한 번 더 확인합니다", "not-saved": "가게 PC에 저장하지 못했습니다",
    "left-out": "사장님이 읽기에서 뺀 가게입니다",
  };
  // How the latest read of one platform shop (a shop under a platform account) went.
  function shopReadText(p) {
    if (!p.listed) return "계정에서 빠진 가게";
    if (p.failure) return p.failure === "left-out" ? FAILURES[p.failure] : "읽기 실패: " + (FAILURES[p.failure] || p.failure);
    if (!p.readAt) return "읽은 적 없음";
    const rows = p.rowsListed ? ` ${p.rows}/${p.rowsListed}건` : "";
    return (p.partial ? "일부만 읽음" : "모두 읽음") + rows;
  }
  function shopName(p) { return p.name || (p.id ? "가게 " + p.id : "계정의 가게"); }
  function readText(x) {
    const words = linkText(x);
    if (!x.failure || x.link === "연동불가") return words;
    return `${words} · 읽기 실패: ${FAILURES[x.failure] || x.failure}`;
  }
  function retryText(x) {
    if (x.link === "연동불가") return "사장님이 계정을 다시 입력하면";
    if (x.failure && x.nextAt) return "다시 시도 " + when(x.nextAt);
    return "";
  }
  // A stored UTC text ("2027-01-03T04:05:06.5Z") in local time, as the other times are shown.
  function whenText(t) {
    const ms = Date.parse(t || "");
    return Number.isNaN(ms) ? (t || "") : when(ms);
  }
  function linkText(l) {
    if (l.link === "연동확인") return "확인";
    if (l.link === "연동불가") return "계정재입력" + (l.reason ? ` (${REASONS[l.reason] || l.reason})` : "");
    if (l.link === "연동대기") return "연동대기";
    return "결과 없음";
  }
  function linkLine(l) {
    const cls = l.link === "연동확인" ? "ok" : l.link === "연동불가" ? "bad" : "muted";
    return h("span", {}, h("b", { text: l.label + " " }), h("span", { class: cls, text: linkText(l) }),
      h("span", { class: "muted", text: " · 읽음 " + ago(l.lastRead) }));
  }

  const ACTIONS = {
    "sign-in": "로그인", "sign-in-failed": "로그인 실패", "sign-out": "로그아웃", "sign-out-all": "모든 기기 로그아웃",
    password: "비밀번호 변경", approve: "승인", refuse: "거절", stop: "중지", reading: "읽기 설정", delete: "삭제",
    "manager-add": "중간관리자 등록", "manager-disable": "중간관리자 사용 설정", "manager-password": "중간관리자 비밀번호 설정",
    "admin-add": "관리자 등록", "admin-password": "관리자 비밀번호 설정",
  };
  const ROLES = { admin: "관리자", manager: "중간관리자", command: "서버 명령" };

  // ---- requests ---------------------------------------------------------------------------

  class Refused extends Error {
    constructor(status, message) { super(message); this.status = status; }
  }

  async function call(action, params, body) {
    const q = new URLSearchParams({ action, ...(params || {}) });
    const init = { method: body ? "POST" : "GET", credentials: "same-origin", headers: {} };
    if (body) {
      init.headers["Content-Type"] = "application/json";
      init.headers["X-CSRF-Token"] = (me && me.csrf) || signInToken || "";
      init.body = JSON.stringify(body);
    }
    let res, data;
    try {
      res = await fetch(`${API}?${q}`, init);
      data = await res.json();
    } catch (e) {
      throw new Refused(0, "관리자페이지에 연결하지 못했습니다. 잠시 뒤 다시 시도하세요.");
    }
    if (res.status === 401 && action !== "sign-in") {
      showSignIn(data.message);
      throw new Refused(401, data.message);
    }
    if (data.status !== "ok") throw new Refused(res.status, data.message || "요청이 거절되었습니다.");
    return data;
  }
  const get = (action, params) => call(action, params, null);
  const post = (action, body) => call(action, null, body || {});

  // A message above the page; `keep` carries it over the page change that follows.
  function notice(text, error, keep) {
    notice.keep = !!keep;
    const n = $("notice");
    n.textContent = text;
    n.classList.toggle("error", !!error);
    n.hidden = !text;
    clearTimeout(notice.timer);
    if (text && !error) notice.timer = setTimeout(() => { n.hidden = true; }, 4000);
  }

  // Runs a change; the page is drawn again on success, a refusal is shown.
  async function act(button, action, body, done) {
    if (button) button.disabled = true;
    try {
      await post(action, body);
      if (done) notice(done);
      await route();
    } catch (e) {
      if (e.status !== 401) notice(e.message, true);
    } finally {
      if (button) button.disabled = false;
    }
  }

  // ---- sign-in ----------------------------------------------------------------------------

  let signInToken = "";

  function showSignIn(message) {
    me = null;
    $("boot").hidden = true;
    $("app").hidden = true;
    $("signIn").hidden = false;
    $("signInMessage").textContent = message || "";
    get("me").then((d) => { if (d.signedIn) { me = d; start(); } else signInToken = d.csrf; }).catch(() => {});
    $("signInPhone").focus();
  }

  async function signIn(ev) {
    ev.preventDefault();
    const btn = $("signInButton");
    btn.disabled = true;
    $("signInMessage").textContent = "";
    try {
      me = await call("sign-in", null, { phone: $("signInPhone").value, password: $("signInPassword").value });
      $("signInPassword").value = "";
      start();
    } catch (e) {
      $("signInMessage").textContent = e.message;
      // A refused sign-in may have used the pre-sign-in token up: take a fresh one.
      get("me").then((d) => { if (!d.signedIn) signInToken = d.csrf; }).catch(() => {});
    } finally {
      btn.disabled = false;
    }
  }

  function start() {
    $("boot").hidden = true;
    $("signIn").hidden = true;
    $("app").hidden = false;
    $("whoName").textContent = `${me.name} (${ROLES[me.role] || me.role}) ▾`;
    $("adminLink").hidden = me.role !== "admin";
    badge(me.waiting);
    if (!location.hash || location.hash === "#") location.hash = "#/wait";
    else route();
  }

  function badge(n) {
    const b = $("waitBadge");
    b.textContent = n > 99 ? "99+" : String(n);
    b.hidden = !n;
  }

  // ---- pages ------------------------------------------------------------------------------

  function nav(page) {
    for (const a of document.querySelectorAll("#nav a")) a.classList.toggle("on", a.dataset.page === page);
  }

  function hashParams() {
    const [path, query] = location.hash.slice(1).split("?");
    return { path, params: new URLSearchParams(query || "") };
  }

  async function route() {
    if (!me) return;
    const { path, params } = hashParams();
    $("who").open = false;
    ++routeSeq;
    const draw = drawer();
    try {
      if (path === "/wait") await pageWait(params);
      else if (path === "/shops") await pageShops(params);
      else if (path.startsWith("/shop/")) await pageShop(decodeURIComponent(path.slice(6)));
      else if (path === "/admin" && me.role === "admin") await pageAdmin(params);
      else if (path === "/password") pagePassword();
      else location.hash = "#/wait";
    } catch (e) {
      if (e.status !== 401) draw(h("p", { class: "empty", text: e.message }));
    }
  }

  // 승인 대기: the sign-ups waiting under this middle manager, newest first.
  async function pageWait(params) {
    const draw = drawer();
    nav("wait");
    document.title = "승인 대기 · Pelora";
    const q = { status: "대기" };
    if (params.get("after")) q.after = params.get("after");
    const d = await get("shops", q);
    badge(d.waiting);
    const list = h("div", { class: "list", id: "waitList" });
    for (const s of d.shops) list.append(waitItem(s));
    draw(
      h("h2", {}, "승인 대기 ", h("span", { class: "muted", text: `${d.waiting}건` })),
      d.shops.length ? list : h("p", { class: "empty", text: "승인을 기다리는 가입이 없습니다." }),
      pager("#/wait", params, d.next));
  }

  function waitItem(s) {
    const reason = h("input", { placeholder: "거절 사유 (기록에 남습니다)", maxlength: 200, class: "reason" });
    const refuseForm = h("div", { class: "inline-form", hidden: true }, reason,
      h("button", { class: "danger", type: "button", text: "거절하기", onclick: (e) => act(e.target, "refuse", { phone: s.phone, reason: reason.value }, `${s.shopName}: 거절했습니다.`) }));
    return h("article", { class: "item", dataset: { phone: s.phone } },
      h("div", { class: "title" }, h("a", { href: "#/shop/" + s.phone, text: s.shopName })),
      h("dl", {},
        h("dt", { text: "사업자번호" }), h("dd", { text: bizText(s.bizNo) }),
        h("dt", { text: "대표자" }), h("dd", { text: s.ownerName }),
        h("dt", { text: "전화번호" }), h("dd", { text: phoneText(s.phone) }),
        h("dt", { text: "신청" }), h("dd", { text: when(s.signedUpAt) }),
        me.role === "admin" ? [h("dt", { text: "중간관리자" }), h("dd", { text: `${s.managerName} (${phoneText(s.managerPhone)})` })] : null),
      h("div", { class: "actions" },
        h("button", { class: "primary approve", type: "button", text: "승인", onclick: (e) => act(e.target, "approve", { phone: s.phone }, `${s.shopName}: 승인했습니다.`) }),
        h("button", { class: "danger refuse", type: "button", text: "거절", onclick: () => { refuseForm.hidden = false; reason.focus(); } })),
      refuseForm);
  }

  function pager(base, params, next) {
    const box = h("div", { class: "more" });
    if (params.get("after")) {
      const p = new URLSearchParams(params);
      p.delete("after");
      box.append(h("a", { href: `${base}?${p}`, text: "처음으로" }));
    }
    if (next) {
      const p = new URLSearchParams(params);
      p.set("after", next);
      box.append(h("a", { href: `${base}?${p}`, id: "nextPage", text: "다음 50개 →" }));
    }
    return box;
  }

  // 가게: the shops, searchable and filtered, 50 to a page.
  async function pageShops(params) {
    const draw = drawer();
    nav("shops");
    document.title = "가게 · Pelora";
    const q = {};
    for (const k of ["q", "status", "unread", "after", "manager"]) if (params.get(k)) q[k] = params.get(k);
    const search = h("input", { type: "search", id: "shopSearch", placeholder: "가게 이름 또는 전화번호", value: q.q || "" });
    const status = h("select", { id: "shopStatus" }, ["", "대기", "승인", "거절", "중지"].map((s) =>
      h("option", { value: s, selected: (q.status || "") === s, text: s || "모든 상태" })));
    const unread = h("input", { type: "checkbox", id: "shopUnread", checked: q.unread === "1" });
    const apply = () => {
      const p = new URLSearchParams();
      if (search.value.trim()) p.set("q", search.value.trim());
      if (status.value) p.set("status", status.value);
      if (unread.checked) p.set("unread", "1");
      if (q.manager) p.set("manager", q.manager);
      location.hash = "#/shops" + (p.toString() ? "?" + p : "");
    };
    const form = h("form", { class: "bar", onsubmit: (e) => { e.preventDefault(); apply(); } },
      search, status, h("label", { class: "check" }, unread, "읽기 멈춤"), h("button", { type: "submit", text: "찾기" }));
    status.addEventListener("change", apply);
    unread.addEventListener("change", apply);
    draw(h("h2", { text: "가게" }), form, h("p", { class: "muted", text: "불러오는 중…" }));
    const d = await get("shops", q);
    badge(d.waiting);
    const admin = me.role === "admin";
    const rows = d.shops.map((s) => h("tr", { class: "link", dataset: { phone: s.phone }, onclick: () => { location.hash = "#/shop/" + s.phone; } },
      h("td", { "data-label": "가게" }, h("a", { href: "#/shop/" + s.phone, text: s.shopName }), h("div", { class: "muted", text: phoneText(s.phone) })),
      admin ? h("td", { "data-label": "중간관리자", text: s.managerName || phoneText(s.managerPhone) }) : null,
      h("td", { "data-label": "상태" }, statusTag(s.status), s.unread ? [" ", h("span", { class: "flag", text: "읽기 멈춤" })] : null),
      h("td", { "data-label": "PC 읽기", text: s.reading ? "켜짐" : "꺼짐" }),
      h("td", { "data-label": "배달앱" }, s.links.length ? h("div", { class: "links" }, s.links.map(linkLine)) : h("span", { class: "muted", text: "계정 없음" })),
      h("td", { "data-label": "미답변", text: s.unanswered }),
      h("td", { "data-label": "낮은 별점", class: s.lowRated ? "low" : "", text: s.lowRated }),
      h("td", { "data-label": "마지막 읽기", text: s.lastRead ? when(s.lastRead) : "없음" })));
    const table = h("table", { class: "cards", id: "shopTable" },
      h("thead", {}, h("tr", {}, ["가게", admin ? "중간관리자" : null, "상태", "PC 읽기", "배달앱 연동", "미답변", "낮은 별점", "마지막 읽기"]
        .filter(Boolean).map((t) => h("th", { text: t })))),
      h("tbody", {}, rows));
    draw(h("h2", { text: "가게" }), form,
      d.shops.length ? table : h("p", { class: "empty", text: "조건에 맞는 가게가 없습니다." }), pager("#/shops", params, d.next));
  }

  // 가게 상세: one shop with its reviews, read history and actions.
  async function pageShop(phone) {
    const draw = drawer();
    nav("shops");
    const d = await get("shop", { phone });
    const s = d.shop;
    if (draw.current()) document.title = s.shopName + " · Pelora";
    const confirmInput = h("input", { id: "deleteConfirm", inputmode: "numeric", placeholder: "가게 전화번호를 다시 입력" });
    const deleteForm = h("div", { class: "inline-form", hidden: true, id: "deleteForm" },
      h("span", { class: "muted", text: "가게의 모든 자료가 지워집니다." }), confirmInput,
      h("button", { class: "danger", type: "button", id: "deleteConfirmButton", text: "삭제하기", onclick: async (e) => {
        e.target.disabled = true;
        try {
          await post("delete", { phone, confirm: confirmInput.value });
          notice(`${s.shopName}: 삭제했습니다.`, false, true);
          location.hash = "#/shops";
        } catch (err) { if (err.status !== 401) notice(err.message, true); } finally { e.target.disabled = false; }
      } }));
    const reason = h("input", { id: "refuseReason", placeholder: "거절 사유 (기록에 남습니다)", maxlength: 200 });
    const refuseForm = h("div", { class: "inline-form", hidden: true, id: "refuseForm" }, reason,
      h("button", { class: "danger", type: "button", id: "refuseConfirm", text: "거절하기", onclick: (e) => act(e.target, "refuse", { phone, reason: reason.value }, "거절했습니다.") }));
    const btn = (id, text, cls, onclick) => h("button", { id, class: cls, type: "button", text, onclick });
    const actions = h("div", { class: "actions" },
      s.status !== "승인" ? btn("approveBtn", "승인", "primary", (e) => act(e.target, "approve", { phone }, "승인했습니다.")) : null,
      // Only a sign-up still waiting can be refused; an approved shop is stopped instead.
      s.status === "대기" ? btn("refuseBtn", "거절", "danger", () => { refuseForm.hidden = false; reason.focus(); }) : null,
      s.status !== "중지" ? btn("stopBtn", "중지", "danger", (e) => act(e.target, "stop", { phone }, "중지했습니다.")) : null,
      btn("readingBtn", s.reading ? "읽기 끄기" : "읽기 켜기", "", (e) => act(e.target, "reading", { phone, on: s.reading ? "0" : "1" }, s.reading ? "읽기를 껐습니다." : "읽기를 켰습니다.")),
      btn("deleteBtn", "삭제", "danger", () => { deleteForm.hidden = false; confirmInput.focus(); }));

    const info = h("dl", {},
      h("dt", { text: "상태" }), h("dd", {}, statusTag(s.status), s.unread ? [" ", h("span", { class: "flag", text: "읽기 멈춤" })] : null, h("span", { class: "muted", text: " " + when(s.statusAt) })),
      h("dt", { text: "사업자번호" }), h("dd", { text: bizText(s.bizNo) }),
      h("dt", { text: "대표자" }), h("dd", { text: s.ownerName }),
      h("dt", { text: "전화번호" }), h("dd", { text: phoneText(s.phone) }),
      h("dt", { text: "중간관리자" }), h("dd", { text: `${s.managerName} (${phoneText(s.managerPhone)})` }),
      h("dt", { text: "가입 신청" }), h("dd", { text: when(s.signedUpAt) }),
      h("dt", { text: "PC 읽기" }), h("dd", { text: s.reading ? "켜짐" : "꺼짐" }),
      h("dt", { text: "미답변" }), h("dd", {}, `${s.unanswered}건 (낮은 별점 `, h("span", { class: s.lowRated ? "low" : "", text: s.lowRated }), "건)"));

    const reviews = d.reviews.map((r) => h("div", { class: "review" },
      h("div", {}, h("span", { class: "stars", text: "★".repeat(r.rating) + "☆".repeat(Math.max(0, 5 - r.rating)) }), " ",
        r.alert === "low" ? h("span", { class: "flag", text: "낮은 별점 알림" }) : r.alert === "partner" ? h("span", { class: "flag", text: "사장님만 보기 알림" }) : null),
      h("div", { class: "meta", text: [r.label, r.shopName || r.shopId, r.author, r.createdAt, r.menu].filter(Boolean).join(" · ") }),
      h("div", { text: r.content || "(내용 없음)" }),
      r.comment ? h("div", { class: "reply" }, h("b", { text: "생성된 답변 " }), r.comment) : h("div", { class: "muted", text: "답변을 아직 만들지 않았습니다." })));

    const history = h("table", { class: "cards", id: "readHistory" },
      h("thead", {}, h("tr", {}, ["시각", "배달앱", "결과", "다음 시도", "계정 저장"].map((t) => h("th", { text: t })))),
      h("tbody", {}, d.history.map((x) => h("tr", {},
        h("td", { "data-label": "시각", text: when(x.at) }), h("td", { "data-label": "배달앱", text: x.label }),
        h("td", { "data-label": "결과", class: x.failure || x.link === "연동불가" ? "bad" : "", text: readText(x) }),
        h("td", { "data-label": "다음 시도", text: retryText(x) }),
        h("td", { "data-label": "계정 저장", class: "muted", text: whenText(x.savedAt) })))));

    const platformShops = h("table", { class: "cards", id: "platformShops" },
      h("thead", {}, h("tr", {}, ["배달앱", "가게", "미답변", "마지막 읽기", "지난 읽기"].map((t) => h("th", { text: t })))),
      h("tbody", {}, d.platformShops.map((p) => h("tr", { class: p.listed ? "" : "gone" },
        h("td", { "data-label": "배달앱", text: p.label }),
        h("td", { "data-label": "가게" }, shopName(p), p.id && p.name ? h("span", { class: "muted", text: " · 번호 " + p.id }) : null),
        h("td", { "data-label": "미답변" }, `${p.unanswered}건 (낮은 별점 `, h("span", { class: p.lowRated ? "low" : "", text: p.lowRated }), "건)"),
        h("td", { "data-label": "마지막 읽기", text: p.readAt ? `${when(p.readAt)} (${ago(p.readAt)})` : "-" }),
        h("td", { "data-label": "지난 읽기", class: p.failure && p.failure !== "left-out" ? "bad" : p.listed ? "" : "muted", text: shopReadText(p) })))));

    const log = h("table", { class: "cards" },
      h("thead", {}, h("tr", {}, ["시각", "누가", "무엇을", "내용"].map((t) => h("th", { text: t })))),
      h("tbody", {}, d.log.map((e) => h("tr", {},
        h("td", { "data-label": "시각", text: when(e.at) }), h("td", { "data-label": "누가", text: `${ROLES[e.role] || e.role} ${e.actor}` }),
        h("td", { "data-label": "무엇을", text: ACTIONS[e.action] || e.action }), h("td", { "data-label": "내용", text: e.detail })))));

    draw(
      h("p", {}, h("a", { href: "#/shops", text: "← 가게 목록" })),
      h("div", { class: "item", id: "shopHead" }, h("div", { class: "detail-head" }, h("h2", { text: s.shopName })), info, actions, refuseForm, deleteForm),
      h("div", { class: "section" }, h("h3", { text: "배달앱 연동" }),
        s.links.length ? h("div", { class: "item links" }, s.links.map(linkLine)) : h("p", { class: "muted", text: "아직 계정을 보내지 않았습니다." })),
      d.platformShops.length ? h("div", { class: "section" }, h("h3", { text: "배달앱별 가게" }), platformShops) : null,
      h("div", { class: "section", id: "reviews" }, h("h3", { text: `미답변 리뷰 ${d.reviews.length}건` }),
        reviews.length ? reviews : h("p", { class: "muted", text: "미답변 리뷰가 없습니다." })),
      h("div", { class: "section" }, h("h3", { text: "읽기 기록" }), d.history.length ? history : h("p", { class: "muted", text: "읽은 적이 없습니다." })),
      h("div", { class: "section" }, h("h3", { text: "처리 기록" }), d.log.length ? log : h("p", { class: "muted", text: "기록이 없습니다." })));
    if (draw.current()) refreshLater(draw);
  }

  // The shop page draws itself again every 30 s while it is shown, unless a form on it is open
  // or a field has the focus (then it waits for the next round).
  const refreshEvery = 30000;
  let refreshTimer = 0;
  function refreshLater(draw) {
    clearTimeout(refreshTimer);
    refreshTimer = setTimeout(() => {
      if (!draw.current()) return;
      const busy = document.querySelector("#main .inline-form:not([hidden])") ||
        (document.activeElement && ["INPUT", "SELECT", "TEXTAREA"].includes(document.activeElement.tagName));
      if (busy || document.hidden) refreshLater(draw);
      else route();
    }, refreshEvery);
  }

  // 관리자: middle managers, admins and the audit log.
  async function pageAdmin(params) {
    const draw = drawer();
    nav("admin");
    document.title = "관리자 · Pelora";
    const q = {};
    if (params.get("before")) q.before = params.get("before");
    const [m, a, log] = await Promise.all([get("managers"), get("admins"), get("audit", q)]);
    const phone = h("input", { id: "newManagerPhone", inputmode: "numeric", placeholder: "전화번호 (승인 코드)" });
    const name = h("input", { id: "newManagerName", placeholder: "이름" });
    const add = h("form", { class: "inline-form", onsubmit: (e) => { e.preventDefault(); act(e.submitter, "manager-add", { phone: phone.value, name: name.value }, "중간관리자를 등록했습니다."); } },
      phone, name, h("button", { type: "submit", class: "primary", text: "등록" }));
    const managers = h("table", { class: "cards", id: "managerTable" },
      h("thead", {}, h("tr", {}, ["이름", "전화번호", "가게", "로그인", ""].map((t) => h("th", { text: t })))),
      h("tbody", {}, m.managers.map((x) => {
        const pw = h("input", { type: "password", placeholder: "새 비밀번호 (8자 이상)", autocomplete: "new-password" });
        const pwForm = h("div", { class: "inline-form", hidden: true }, pw,
          h("button", { type: "button", text: "설정", onclick: (e) => act(e.target, "manager-password", { phone: x.phone, password: pw.value }, `${x.name}: 비밀번호를 설정했습니다.`) }));
        return h("tr", { dataset: { phone: x.phone } },
          h("td", { "data-label": "이름" }, h("a", { href: "#/shops?manager=" + x.phone, text: x.name })),
          h("td", { "data-label": "전화번호", text: phoneText(x.phone) }),
          h("td", { "data-label": "가게", text: x.shops }),
          h("td", { "data-label": "로그인", text: x.disabled ? "사용 중지" : x.hasPassword ? "가능" : "비밀번호 없음" }),
          h("td", {}, h("div", { class: "actions" },
            h("button", { type: "button", text: "비밀번호 설정", onclick: () => { pwForm.hidden = false; pw.focus(); } }),
            h("button", { type: "button", class: x.disabled ? "" : "danger", text: x.disabled ? "다시 사용" : "사용 중지",
              onclick: (e) => act(e.target, "manager-disable", { phone: x.phone, disabled: x.disabled ? "0" : "1" }, x.disabled ? "다시 사용합니다." : "사용을 중지했습니다.") })), pwForm));
      })));
    const admins = h("table", { class: "cards" },
      h("thead", {}, h("tr", {}, ["이름", "전화번호", "등록"].map((t) => h("th", { text: t })))),
      h("tbody", {}, a.admins.map((x) => h("tr", {},
        h("td", { "data-label": "이름", text: x.name }), h("td", { "data-label": "전화번호", text: phoneText(x.phone) }),
        h("td", { "data-label": "등록", text: when(x.createdAt) })))));
    const audit = h("table", { class: "cards", id: "auditTable" },
      h("thead", {}, h("tr", {}, ["시각", "누가", "무엇을", "가게", "내용", "어디서"].map((t) => h("th", { text: t })))),
      h("tbody", {}, log.entries.map((e) => h("tr", {},
        h("td", { "data-label": "시각", text: when(e.at) }),
        h("td", { "data-label": "누가", text: `${ROLES[e.role] || "-"} ${e.actor}` }),
        h("td", { "data-label": "무엇을", text: ACTIONS[e.action] || e.action }),
        h("td", { "data-label": "가게" }, e.shop ? h("a", { href: "#/shop/" + e.shop, text: phoneText(e.shop) }) : ""),
        h("td", { "data-label": "내용", text: e.detail }),
        h("td", { "data-label": "어디서", class: "muted", text: e.source })))));
    const more = h("div", { class: "more" });
    if (q.before) more.append(h("a", { href: "#/admin", text: "처음으로" }));
    if (log.next) more.append(h("a", { href: "#/admin?before=" + encodeURIComponent(log.next), text: "이전 기록 →" }));
    draw(
      h("h2", { text: "중간관리자" }), add, managers,
      h("h3", { text: "관리자" }), admins,
      h("h3", { text: "감사 기록" }), log.entries.length ? audit : h("p", { class: "muted", text: "기록이 없습니다." }), more);
  }

  function pagePassword() {
    const draw = drawer();
    nav("");
    document.title = "비밀번호 변경 · Pelora";
    const current = h("input", { type: "password", id: "pwCurrent", autocomplete: "current-password" });
    const next = h("input", { type: "password", id: "pwNew", autocomplete: "new-password" });
    const again = h("input", { type: "password", id: "pwAgain", autocomplete: "new-password" });
    const message = h("p", { class: "message", role: "alert" });
    const form = h("form", { class: "card", onsubmit: async (e) => {
      e.preventDefault();
      message.textContent = "";
      if (next.value !== again.value) { message.textContent = "새 비밀번호가 서로 다릅니다."; return; }
      try {
        await post("password", { current: current.value, password: next.value });
        notice("비밀번호를 바꿨습니다. 다른 기기의 로그인은 끝났습니다.", false, true);
        location.hash = "#/wait";
      } catch (err) { if (err.status !== 401) message.textContent = err.message; }
    } },
      h("h2", { text: "비밀번호 변경" }),
      h("label", { class: "field" }, h("span", { text: "지금 비밀번호" }), current),
      h("label", { class: "field" }, h("span", { text: "새 비밀번호 (8자 이상)" }), next),
      h("label", { class: "field" }, h("span", { text: "새 비밀번호 확인" }), again),
      message, h("button", { class: "primary wide", type: "submit", text: "바꾸기" }));
    draw(form);
  }

  async function signOut(all) {
    try { await post(all ? "sign-out-all" : "sign-out"); } catch (e) { /* shown below either way */ }
    showSignIn(all ? "모든 기기에서 로그아웃했습니다." : "로그아웃했습니다.");
  }

  document.addEventListener("DOMContentLoaded", () => {
    $("signInForm").addEventListener("submit", signIn);
    $("signOut").addEventListener("click", () => signOut(false));
    $("signOutAll").addEventListener("click", () => signOut(true));
    document.querySelector(".who").id = "who";
    window.addEventListener("hashchange", () => { if (!notice.keep) notice(""); notice.keep = false; route(); });
    get("me").then((d) => {
      if (d.signedIn) { me = d; start(); } else { signInToken = d.csrf; showSignInOnly(); }
    }).catch((e) => showSignInOnly(e.message));
  });

  function showSignInOnly(message) {
    $("boot").hidden = true;
    $("app").hidden = true;
    $("signIn").hidden = false;
    $("signInMessage").textContent = message || "";
  }
})();
