// Stand-in page script, used until the real page is built.
const root = document.getElementById("root");
const card = document.createElement("main");
card.className = "card";
const logo = document.createElement("img");
logo.src = "/assets/logo-lW7NxdMa.png";
logo.alt = "Mirvo";
logo.className = "logo";
const line = document.createElement("p");
line.textContent = "Mirvo";
card.append(logo, line);
root.append(card);
