// A tiny catch-the-star game. It reports its end and the member's choices to the app through
// the app's local server, on the page's own origin.
(function () {
  "use strict";
  const params = new URLSearchParams(window.location.search);
  const platform = params.get("platform") || "desktop";
  document.getElementById("platform").textContent = platform;

  const board = document.getElementById("board");
  const context = board.getContext("2d");
  const scoreText = document.getElementById("score");
  const star = new Image();
  star.src = "img/star.png";
  const chime = new Audio("sound/chime.wav");

  const goal = 5;
  let score = 0;
  let target = place();

  function place() {
    return { x: 20 + Math.random() * (board.width - 40), y: 20 + Math.random() * (board.height - 40) };
  }

  function draw() {
    context.clearRect(0, 0, board.width, board.height);
    context.drawImage(star, target.x - 16, target.y - 16, 32, 32);
  }

  function call(path) {
    return fetch(path, { method: "GET", cache: "no-store" }).then((r) => r.json());
  }

  board.addEventListener("pointerdown", (event) => {
    if (score >= goal) return;
    const rect = board.getBoundingClientRect();
    const dx = event.clientX - rect.left - target.x;
    const dy = event.clientY - rect.top - target.y;
    if (dx * dx + dy * dy > 24 * 24) return;
    score += 1;
    chime.currentTime = 0;
    chime.play().catch(() => {});
    if (score >= goal) {
      scoreText.textContent = "You caught them all!";
      call("/gamecompleted");
      return;
    }
    scoreText.textContent = "Caught " + score + " of " + goal + ".";
    target = place();
    draw();
  });

  document.getElementById("logout").addEventListener("click", () => call("/logout"));
  document.getElementById("delete").addEventListener("click", () => call("/deleteaccount"));

  star.onload = draw;
})();
