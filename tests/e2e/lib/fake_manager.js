// A management server for the browser tests: the shop actions (sign-up, login, status) and the
// relay actions, with shops (and their reading flag), link states, alerts and comments that a
// test sets. It holds a real admin key pair and opens the sealed envelopes the agent sends, so
// the views it answers echo each account's savedAt the way the real server does.
"use strict";

const http = require("node:http");
const crypto = require("node:crypto");

const LABEL = "vanto-relay-v1";
const MSG_AUTH = "중간문 인증이 맞지 않습니다.";

const digits = (v) => String(v || "").replace(/[^0-9]/g, "");
const b64urlToStd = (s) => Buffer.from(s, "base64url").toString("base64");

class FakeManager {
  constructor() {
    const { publicKey, privateKey } = crypto.generateKeyPairSync("x25519");
    this.privateKey = privateKey;
    this.adminKey = b64urlToStd(publicKey.export({ format: "jwk" }).x);
    this.adminKeyRaw = Buffer.from(this.adminKey, "base64");
    this.shops = new Map();     // phone → shop
    this.links = {};            // platform → {link, reason}, echoed in views for sent accounts
    this.alerts = [];           // alerts of every view
    this.commentsTag = "";      // announced in every view and answered with the comments
    this.comments = [];         // {platform, platformReviewId, sentence, candidates?, concerns?}
    this.refusePut = "";        // a refusal message for relay-put, when set
    this.requests = [];         // {action, body, at, reply}
    this.server = null;
    this.url = "";
  }

  async start() {
    this.server = http.createServer((req, res) => this.handle(req, res));
    await new Promise((ok) => this.server.listen(0, "127.0.0.1", ok));
    this.url = `http://127.0.0.1:${this.server.address().port}/manager/api.php`;
    return this;
  }

  async stop() {
    if (!this.server) return;
    this.server.closeAllConnections();
    await new Promise((ok) => this.server.close(ok));
    this.server = null;
  }

  // A shop that is already registered (for login tests).
  addShop(shop) {
    const s = Object.assign({ status: "대기", shopName: "", bizNo: "", ownerName: "", approvalCode: "", token: "", envelope: null }, shop);
    s.phone = digits(s.phone);
    this.shops.set(s.phone, s);
    return s;
  }
  shop(phone) { return this.shops.get(digits(phone)); }
  setStatus(phone, status) { this.shop(phone).status = status; }

  actions(name) { return this.requests.filter((r) => r.action === name); }

  // Opens a sealed blob for the given phone; throws when it does not open.
  open(blob, phone) {
    const raw = Buffer.from(blob, "base64");
    const eph = raw.subarray(0, 32), nonce = raw.subarray(32, 44);
    const ct = raw.subarray(44, raw.length - 16), tag = raw.subarray(raw.length - 16);
    const ephKey = crypto.createPublicKey({ key: { kty: "OKP", crv: "X25519", x: eph.toString("base64url") }, format: "jwk" });
    const secret = crypto.diffieHellman({ privateKey: this.privateKey, publicKey: ephKey });
    const salt = Buffer.concat([eph, this.adminKeyRaw]);
    const key = Buffer.from(crypto.hkdfSync("sha256", secret, salt, Buffer.from(LABEL), 32));
    const d = crypto.createDecipheriv("aes-256-gcm", key, nonce);
    d.setAAD(Buffer.from(LABEL + "|" + phone));
    d.setAuthTag(tag);
    return JSON.parse(Buffer.concat([d.update(ct), d.final()]).toString("utf8"));
  }

  view(shop) {
    const accounts = [];
    for (const a of (shop.envelope && shop.envelope.accounts) || []) {
      const l = this.links[a.platform];
      if (l) accounts.push({ platform: a.platform, savedAt: a.savedAt, link: l.link, reason: l.reason || "" });
    }
    return { ready: true, accounts, alerts: this.alerts, commentsTag: this.commentsTag };
  }

  authed(body) {
    const shop = this.shop(body.phone);
    return shop && shop.token && body.token === shop.token ? shop : null;
  }

  reply(body) {
    const a = body.action;
    switch (a) {
      case "pos-signup": {
        const phone = digits(body.phone);
        if (!phone || !body.password) return { status: "error", message: "필수 항목을 입력하세요." };
        const s = this.addShop({ phone, password: body.password, bizNo: body.bizNo, shopName: body.shopName, ownerName: body.ownerName, approvalCode: body.approvalCode, status: "대기" });
        s.token = crypto.randomBytes(18).toString("base64url");
        return { status: "ok", posStatus: "대기", relayToken: s.token };
      }
      case "pos-login": {
        const s = this.shop(body.phone);
        if (!s || s.password !== body.password) return { status: "error", message: "전화번호 또는 비밀번호가 맞지 않습니다." };
        s.token = crypto.randomBytes(18).toString("base64url");
        return { status: "ok", posStatus: s.status, shopName: s.shopName, relayToken: s.token };
      }
      case "pos-status": {
        const s = this.shop(body.phone);
        if (!s) return { status: "error", message: "가입이 없습니다." };
        const r = { status: "ok", posStatus: s.status, shopName: s.shopName, posRead: !!s.posRead };
        if (s.status === "승인") r.relay = this.view(s);
        return r;
      }
      case "relay-put": {
        const s = this.authed(body);
        if (!s) return { status: "error", message: MSG_AUTH };
        if (this.refusePut) return { status: "error", message: this.refusePut };
        try {
          s.envelope = this.open(body.blob, body.phone);
        } catch (e) {
          return { status: "error", message: "봉투를 열지 못했습니다." };
        }
        return { status: "ok" };
      }
      case "relay-get": {
        const s = this.authed(body);
        if (!s) return { status: "error", message: MSG_AUTH };
        return Object.assign({ status: "ok" }, this.view(s));
      }
      case "relay-reviews":
        return this.authed(body) ? { status: "ok" } : { status: "error", message: MSG_AUTH };
      case "relay-posted":
        return this.authed(body) ? { status: "ok" } : { status: "error", message: MSG_AUTH };
      case "relay-comments":
        return this.authed(body) ? { status: "ok", commentsTag: this.commentsTag, comments: this.comments } : { status: "error", message: MSG_AUTH };
      default:
        return { status: "error", message: "알 수 없는 요청입니다." };
    }
  }

  handle(req, res) {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      const u = new URL(req.url, "http://x");
      let body = {};
      try { body = JSON.parse(Buffer.concat(chunks).toString("utf8") || "{}"); } catch (e) { body = {}; }
      const action = u.searchParams.get("action") || "";
      let out;
      if (u.pathname !== "/manager/api.php" || req.method !== "POST") out = { status: "error", message: "잘못된 요청입니다." };
      else out = this.reply(Object.assign({}, body, { action }));
      this.requests.push({ action, body, at: Date.now(), reply: out });
      res.writeHead(200, { "Content-Type": "application/json; charset=utf-8" });
      res.end(JSON.stringify(out));
    });
  }
}

module.exports = { FakeManager, digits };
